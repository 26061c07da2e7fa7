// The template of a new paper written by `crv new`.
#pragma once

#include <string>

#include "internal/platform/status/status.h"
#include "internal/platform/timefmt/timefmt.h"

namespace crv::client {

struct SkeletonOptions {
  std::string type = "paper";  // paper, textbook or newsletter
  std::string subject = "未分类";
  std::string lang = "zh-CN";
  std::string title;
};

// A template v3 paper with all six sections filled with placeholder text and a review
// whose result is "pending", without a stylesheet link. A newsletter gets a weekly period
// covering the Beijing week (Monday to Sunday) of `now`. Fails for an unknown type, a blank
// title or language.
Result<std::string> Skeleton(const SkeletonOptions& options, timefmt::Instant now);

}  // namespace crv::client
