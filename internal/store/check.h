// The check of a paper against the published corpus and a session's staged attachments,
// shared by the check API and publishing.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "internal/platform/status/status.h"
#include "internal/store/store.h"

namespace crv::store {

// A verification of the published corpus taken when check needs it.
using CorpusSource = std::function<Result<std::shared_ptr<const Corpus>>()>;

// Parses `data` and validates it with a resolver over the staged files of session `id`
// (none when empty) and the published files of a fresh verification from `corpus`. A paper
// that does not parse gives no document and the single issue "html", and nothing else is
// consulted.
Result<CheckResult> check(const std::string& root, const Clock& now, std::string_view data,
                          std::string_view id, const CorpusSource& corpus);

}  // namespace crv::store
