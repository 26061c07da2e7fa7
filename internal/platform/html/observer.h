// Hooks into a running parse, for a caller that checks a document's tags in the same pass
// that builds its tree (one tokenization instead of two).
//
// ParseOptions::observer (html.h) takes one. Most callers need none: ParseDocument alone
// gives the tree, and Tokenizer alone gives the tokens with their spans.
//
// Thread-safety: the observer is called on the parsing thread only, one call at a time.
// Cost: one virtual call per token and one per element made; nothing is copied for it.
#pragma once

#include "internal/platform/html/html.h"

namespace crv::html {

// Sees every token the tree builder reads, the final error token included, before the
// builder uses it.
class TokenObserver {
 public:
  virtual ~TokenObserver() = default;

  // `same_as_standalone` tells whether every token read so far, this one included, is the
  // one a Tokenizer used alone (Options::switch_raw_text on) returns for the same input. It
  // is true until the builder sets a tokenizer state such a tokenizer would not be in (as
  // it does for raw-text tags it ignores or inside foreign content) or a CDATA section
  // opens, and stays false from then on. Text tokens are compared as with text_data on.
  // While it holds, a caller may treat the tokens as the standalone tokenization's.
  //
  // Returning false stops the parse, and ParseDocument fails.
  virtual bool OnToken(const Token& token, bool same_as_standalone) = 0;

  // Called for every element the builder makes (clones of formatting elements included)
  // while it handles the token last passed to OnToken: a caller can place each element at
  // that token's source span. Elements the builder implies sit at the token that implied
  // them. The node lives as long as the Tree; its children are not there yet.
  virtual void OnElement(const Node& /*element*/) {}
};

}  // namespace crv::html
