#include <forward_list>
#include <string>
#include <string_view>

#include "internal/paper/paper/paper_internal.h"
#include "internal/platform/ascii/ascii.h"
#include "internal/platform/text/text.h"
#include "internal/platform/unicode/unicode.h"

namespace crv::paper {
namespace {

bool hasNonAscii(std::string_view s) {
  for (char c : s) {
    if (static_cast<unsigned char>(c) >= 0x80) return true;
  }
  return false;
}

}  // namespace

// A scan of the raw start tag, independent of the tokenizer: the tokenizer's attribute list
// already has its duplicates merged or kept in ways a browser may treat differently, so a
// repeated name is refused from the bytes the author wrote.
bool duplicateAttributes(std::string_view tag) {
  size_t i = 0;
  const size_t n = tag.size();
  if (i < n && tag[i] == '<') ++i;
  // The tag name.
  while (i < n && !ascii::IsHtmlSpace(tag[i]) && tag[i] != '/' && tag[i] != '>') ++i;

  // Names are compared lower-cased code point by code point. An ASCII name is compared
  // without case as it stands; a name with other characters is lower-cased into `lowered`
  // (whose strings never move, and which allocates nothing for a tag without such names)
  // and compared in that form, which is already lower case.
  // Most tags carry a handful of attributes: compare those pairwise, and switch to a hash
  // set only for long attribute lists.
  constexpr size_t kFew = 16;
  std::string_view few[kFew];
  size_t few_count = 0;
  text::NameSet</*FoldCase=*/true> many;
  std::forward_list<std::string> lowered;
  for (;;) {
    while (i < n && (ascii::IsHtmlSpace(tag[i]) || tag[i] == '/')) ++i;
    if (i >= n || tag[i] == '>') return false;

    size_t start = i;
    while (i < n && !ascii::IsHtmlSpace(tag[i]) && tag[i] != '/' && tag[i] != '=' && tag[i] != '>')
      ++i;
    if (i == start) {  // a stray "=" where a name should start
      ++i;
      continue;
    }
    std::string_view name = tag.substr(start, i - start);
    if (hasNonAscii(name)) name = lowered.emplace_front(unicode::ToLower(name));
    if (few_count < kFew) {
      for (size_t k = 0; k < few_count; ++k) {
        if (ascii::EqualFold(name, few[k])) return true;
      }
      few[few_count++] = name;
      if (few_count == kFew) {
        many.Reset(4 * kFew);
        for (std::string_view f : few) many.Insert(f);
      }
    } else if (!many.Insert(name)) {
      return true;
    }

    while (i < n && ascii::IsHtmlSpace(tag[i])) ++i;
    if (i < n && tag[i] == '=') {
      ++i;
      while (i < n && ascii::IsHtmlSpace(tag[i])) ++i;
      if (i < n && (tag[i] == '"' || tag[i] == '\'')) {
        const char quote = tag[i++];
        size_t close = tag.find(quote, i);
        i = (close == std::string_view::npos) ? n : close + 1;
      } else {
        while (i < n && !ascii::IsHtmlSpace(tag[i]) && tag[i] != '>') ++i;
      }
    }
  }
}

}  // namespace crv::paper
