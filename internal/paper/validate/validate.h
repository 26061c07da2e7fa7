// Corpus validation of a parsed paper: judges a Document against the files it links to.
//
//   std::vector<paper::Issue> issues = crv::validate::Validate(&doc, resolver);
//
// Validate reports every finding as an Issue instead of failing: a review that has not
// passed, a same-paper anchor that does not exist, a linked file that cannot be resolved,
// whose bytes differ from the digest written in the paper or from the digest in its file
// name, an unsafe linked stylesheet, a cited paper that no longer parses or lacks the cited
// anchor. It reads no file itself: the caller hands it a resolver. Within one call each
// target name is resolved and hashed once and each cited paper parsed once, however many
// references point to it.
//
// ValidateCSS is the stylesheet check: UTF-8 only, no backslash escapes, and no token that
// could load external resources or run behaviour.
//
// Thread-safety: both functions keep no state between calls (their caches live for one
// call); any number of threads may call them at once. The resolver is called only from
// the calling thread.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/paper/paper/paper.h"
#include "internal/platform/status/status.h"

namespace crv::validate {

// Returns the bytes of a published or staged file by its bare file name (no "/crv/").
// Any failure means "unavailable"; its text is never shown.
using Resolver = std::function<Result<std::string>(const std::string& name)>;

// The findings for `doc` in the order found; empty when there are none. A null `doc`
// gives the single issue "invalid_paper"; an empty `resolver` makes every linked file
// unavailable.
std::vector<paper::Issue> Validate(const paper::Document* doc, const Resolver& resolver);

// OK for a harmless stylesheet; otherwise a plain error with one of the messages
// "Stylesheet must be UTF-8", "Stylesheet escapes are unsupported",
// "Stylesheet cannot load external resources or executable behavior".
Status ValidateCSS(std::string_view bytes);

}  // namespace crv::validate
