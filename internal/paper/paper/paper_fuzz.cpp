// Parse on arbitrary bytes: it must answer every input with exactly one of a Document or a
// message, never crash, and a Document must hold what Parse promises. Lint on the same
// bytes must not crash either, must find nothing exactly when Parse accepts them, and must
// report Parse's own failure among its findings.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "internal/paper/paper/paper.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  crv::Result<crv::paper::Document> doc = crv::paper::Parse(input);
  if (doc.ok()) {
    if (doc->Sections.size() != 6 || doc->Text.size() != 6 ||
        !doc->Metadata.contains("format_version") || !doc->Metadata.contains("subject")) {
      std::abort();
    }
  } else if (doc.message().empty()) {
    std::abort();
  }
  const std::vector<crv::paper::LintIssue> issues = crv::paper::Lint(input);
  if (issues.empty() != doc.ok()) std::abort();
  if (!doc.ok() && std::none_of(issues.begin(), issues.end(), [&](const crv::paper::LintIssue& i) {
        return i.issue.Message == doc.message() ||
               (doc.message() == "duplicate HTML attribute" &&
                i.issue.Message.starts_with("duplicate attribute "));
      })) {
    std::abort();
  }
  return 0;
}
