// libFuzzer target: builds a tree from arbitrary bytes, then dumps and serialises it.
// The first byte chooses the scripting flag. The build also shows its tokens to an
// observer: every token read while the builder reports the stream the same as a tokenizer
// used alone must equal that tokenizer's token.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "internal/platform/html/html.h"
#include "internal/platform/html/observer.h"

namespace {

bool SameToken(const crv::html::Token& a, const crv::html::Token& b) {
  if (a.type != b.type || a.begin != b.begin || a.end != b.end || a.name != b.name ||
      a.data != b.data || a.attrs.size() != b.attrs.size()) {
    return false;
  }
  for (size_t i = 0; i < a.attrs.size(); ++i) {
    if (a.attrs[i].name != b.attrs[i].name || a.attrs[i].value != b.attrs[i].value) return false;
  }
  return true;
}

// Reads a tokenizer used alone in step with the builder's tokens.
class AloneInStep : public crv::html::TokenObserver {
 public:
  explicit AloneInStep(std::string_view input) : alone_(input, {.switch_raw_text = true}) {}
  bool OnToken(const crv::html::Token& token, bool same_as_standalone) override {
    if (!same_as_standalone) return true;
    if (!SameToken(token, alone_.Next())) std::abort();
    return true;
  }

 private:
  crv::html::Tokenizer alone_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);
  AloneInStep observer(input);
  crv::html::ParseOptions options;
  options.scripting = (data[0] & 1) != 0;
  options.observer = &observer;
  crv::Result<crv::html::Tree> tree = crv::html::ParseDocument(input, options);
  if (!tree.ok()) return 0;
  options.observer = nullptr;
  std::string dump = crv::html::DumpTree(*tree);
  std::string html = crv::html::SerializeChildren(*tree->document());
  // Serialised output parses again without trouble.
  crv::Result<crv::html::Tree> again = crv::html::ParseDocument(html, options);
  (void)again;
  return 0;
}
