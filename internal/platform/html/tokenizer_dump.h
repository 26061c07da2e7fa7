// The tokenizer's output in the html5lib tokenizer tests' JSON form, shared by the
// crv-html5-dump tool and the conformance test so both check the same code path.
#pragma once

#include <string>
#include <string_view>

#include "internal/platform/html/html.h"

namespace crv::html {

// Maps an html5lib state name ("Data state", "RCDATA state", ...) to a TokenizerState.
// Returns false for an unknown name.
bool ParseTokenizerStateName(std::string_view name, TokenizerState* state);

// Tokenizes `input` alone (no raw-text switching, no CDATA) starting in `state` with the
// given last start tag, and returns the tokens as the JSON array of the html5lib "output"
// form: ["StartTag", name, {attrs}(, true)], ["EndTag", name], ["Comment", data],
// ["Character", data], ["DOCTYPE", name, public, system, correctness]. Adjacent character
// tokens are merged and later duplicate attributes dropped. Non-ASCII text is written as
// \u escapes; a 3-byte encoded surrogate comes out as its lone \u escape.
std::string DumpTokensJson(std::string_view input, TokenizerState state,
                           std::string_view last_start_tag);

}  // namespace crv::html
