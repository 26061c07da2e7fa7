// crv-html5-dump: reads an HTML document from standard input and prints either its tree in
// the html5lib tree-construction "#document" format or, with --tokens, the tokenizer's
// output in the html5lib tokenizer tests' JSON form.
//
//   crv-html5-dump [--scripting=off] < doc.html
//   crv-html5-dump --tokens [--state "RCDATA state"] [--last-start-tag NAME] < doc.html
#include <cstdio>
#include <cstring>
#include <iostream>
#include <iterator>
#include <string>
#include <string_view>

#include "internal/platform/html/html.h"
#include "internal/platform/html/tokenizer_dump.h"

namespace {

int Usage() {
  std::fputs(
      "usage: crv-html5-dump [--scripting=off] < input\n"
      "       crv-html5-dump --tokens [--state NAME] [--last-start-tag NAME] < input\n",
      stderr);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  bool tokens = false;
  bool scripting = true;
  crv::html::TokenizerState state = crv::html::TokenizerState::kData;
  std::string last_start_tag;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg == "--tokens") {
      tokens = true;
    } else if (arg == "--scripting=off") {
      scripting = false;
    } else if (arg == "--scripting=on") {
      scripting = true;
    } else if (arg == "--state" && i + 1 < argc) {
      if (!crv::html::ParseTokenizerStateName(argv[++i], &state)) {
        std::fprintf(stderr, "crv-html5-dump: unknown state %s\n", argv[i]);
        return 2;
      }
    } else if (arg == "--last-start-tag" && i + 1 < argc) {
      last_start_tag = argv[++i];
    } else {
      return Usage();
    }
  }
  std::string input((std::istreambuf_iterator<char>(std::cin)), std::istreambuf_iterator<char>());
  std::string out;
  if (tokens) {
    out = crv::html::DumpTokensJson(input, state, last_start_tag);
  } else {
    crv::html::ParseOptions options;
    options.scripting = scripting;
    crv::Result<crv::html::Tree> tree = crv::html::ParseDocument(input, options);
    if (!tree.ok()) {
      std::fprintf(stderr, "crv-html5-dump: %s\n", tree.message().c_str());
      return 1;
    }
    out = crv::html::DumpTree(tree.value());
  }
  out.push_back('\n');
  std::fwrite(out.data(), 1, out.size(), stdout);
  return 0;
}
