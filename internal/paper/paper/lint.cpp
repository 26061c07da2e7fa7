// Lint: the format's rules run over an author's file so that every finding is reported
// with its place. The rules themselves stay where Parse has them: Lint runs the same
// checks collecting every failure (Checks in collect-all mode) and places each at the
// element or attribute it is about:
//   1. the links are resolved and rewritten as publishing will write them, keeping a map
//      from the rewritten bytes back to the author's; the same tokenization runs the token
//      pass (repeated attributes, the counts of html, head, body and title);
//   2. a tree of the rewritten file, each element placed at the token that made it, gets
//      the checks of the whole tree, and the reference rules on every link and image;
//   3. Parse's first failure is added when none of those found it.
#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <utility>
#include <vector>

#include "internal/paper/paper/paper.h"
#include "internal/paper/paper/paper_internal.h"
#include "internal/platform/html/html.h"
#include "internal/platform/html/observer.h"
#include "internal/platform/unicode/unicode.h"

namespace crv::paper {
namespace {

constexpr std::string_view kCiteHint = "cite with data-cite=\"strong|medium|weak\"";

// ---------------------------------------------------------------------------------------
// Rewriting links, and the way back to the author's bytes.

struct Edit {
  size_t begin = 0;  // in the author's bytes
  size_t end = 0;
  std::string text;
};

// The rewritten file and the edits that made it, sorted and disjoint.
struct Rewritten {
  std::string data;
  std::vector<Edit> edits;
  // The author's URL of each rewritten link, by the offset of its value.
  std::unordered_map<size_t, std::string> written;

  // The author's offset of a rewritten one. An offset inside replaced text maps to the
  // start of what it replaced.
  size_t Original(size_t offset) const {
    long long delta = 0;  // rewritten minus original, before the current edit
    for (const Edit& e : edits) {
      const size_t new_begin = static_cast<size_t>(static_cast<long long>(e.begin) + delta);
      if (offset < new_begin) break;
      if (offset < new_begin + e.text.size()) return e.begin;
      delta += static_cast<long long>(e.text.size()) - static_cast<long long>(e.end - e.begin);
    }
    return static_cast<size_t>(static_cast<long long>(offset) - delta);
  }
};

std::string Escaped(std::string_view value, html::AttrQuote quote) {
  std::string out;
  for (char c : value) {
    if (c == '&')
      out += "&amp;";
    else if (c == '"' && quote != html::AttrQuote::kSingle)
      out += "&quot;";
    else if (c == '\'' && quote == html::AttrQuote::kSingle)
      out += "&#39;";
    else
      out.push_back(c);
  }
  return out;
}

// The attribute's value replaced by `value`, written in the attribute's own quotes (an
// unquoted or missing value gets double quotes).
Edit ValueEdit(const html::Attribute& a, std::string_view value) {
  if (a.quote == html::AttrQuote::kDouble || a.quote == html::AttrQuote::kSingle) {
    return {a.value_begin, a.value_end, Escaped(value, a.quote)};
  }
  const std::string quoted = "\"" + Escaped(value, html::AttrQuote::kDouble) + "\"";
  if (a.quote == html::AttrQuote::kNone) return {a.name_end, a.name_end, "=" + quoted};
  return {a.value_begin, a.value_end, quoted};
}

const html::Attribute* FindAttr(const html::Token& tok, std::string_view name) {
  for (const html::Attribute& a : tok.attrs) {
    if (a.name == name) return &a;
  }
  return nullptr;
}

// ---------------------------------------------------------------------------------------
// Findings

class Findings {
 public:
  explicit Findings(std::string_view data) : data_(data) {}

  // A finding at `offset`; npos, or any offset in an empty file, is about the whole file.
  void Add(size_t offset, Issue issue, std::vector<std::string> hints = {}) {
    LintIssue li;
    li.issue = std::move(issue);
    li.Hints = std::move(hints);
    if (offset == std::string_view::npos || data_.empty()) {
      li.Line = -1;  // placed in Finish
    } else {
      li.Offset = offset;
    }
    issues_.push_back(std::move(li));
  }
  void AddWholeFile(Issue issue, std::vector<std::string> hints = {}) {
    Add(std::string_view::npos, std::move(issue), std::move(hints));
  }
  bool HasMessage(std::string_view message) const {
    return std::any_of(issues_.begin(), issues_.end(),
                       [&](const LintIssue& i) { return i.issue.Message == message; });
  }
  bool HasMessagePrefix(std::string_view prefix) const {
    return std::any_of(issues_.begin(), issues_.end(),
                       [&](const LintIssue& i) { return i.issue.Message.starts_with(prefix); });
  }
  // 1-based line and code-point column of an offset.
  std::pair<int, int> Place(size_t offset) const {
    if (line_starts_.empty()) {
      line_starts_.push_back(0);
      for (size_t i = 0; i < data_.size(); ++i) {
        if (data_[i] == '\n') line_starts_.push_back(i + 1);
      }
    }
    offset = std::min(offset, data_.size());
    const auto it = std::upper_bound(line_starts_.begin(), line_starts_.end(), offset) - 1;
    const size_t start = *it;
    const int column =
        static_cast<int>(unicode::CountCodePoints(data_.substr(start, offset - start))) + 1;
    return {static_cast<int>(it - line_starts_.begin()) + 1, column};
  }

  std::vector<LintIssue> Finish() {
    for (LintIssue& i : issues_) {
      if (i.Line == -1) {
        i.Line = 0;
        i.Offset = 0;
      } else {
        std::tie(i.Line, i.Column) = Place(i.Offset);
      }
    }
    std::stable_sort(issues_.begin(), issues_.end(), [](const LintIssue& a, const LintIssue& b) {
      return std::make_pair(a.Line != 0, a.Offset) < std::make_pair(b.Line != 0, b.Offset);
    });
    // One finding per place and message.
    issues_.erase(std::unique(issues_.begin(), issues_.end(),
                              [](const LintIssue& a, const LintIssue& b) {
                                return a.Offset == b.Offset && a.Line == b.Line &&
                                       a.issue == b.issue;
                              }),
                  issues_.end());
    return std::move(issues_);
  }

 private:
  std::string_view data_;
  mutable std::vector<size_t> line_starts_;
  std::vector<LintIssue> issues_;
};

// The first byte where the file stops being UTF-8 without NUL.
size_t FirstBadByte(std::string_view data) {
  for (size_t i = 0; i < data.size();) {
    if (data[i] == '\0') return i;
    size_t end = std::min(data.size(), i + 4);
    size_t len = 1;
    while (len <= end - i && !unicode::ValidUtf8WithoutNul(data.substr(i, len))) ++len;
    if (len > end - i) return i;
    i += len;
  }
  return data.size();
}

// Rewrites a link to `new_url`, and gives it data-sha256 `sha256` when it has none (or,
// with `pinned_too`, also when it has one).
void Replace(Rewritten& rw, const html::Attribute& url, const html::Attribute* sha,
             std::string_view new_url, std::string_view sha256, bool pinned_too) {
  rw.edits.push_back(ValueEdit(url, new_url));
  rw.written[url.value_begin] = std::string(url.value);
  if (sha != nullptr) {
    if (pinned_too) rw.edits.push_back(ValueEdit(*sha, sha256));
    return;
  }
  Edit& e = rw.edits.back();
  // The new attribute goes right after the URL's value and its closing quote.
  if (url.quote == html::AttrQuote::kDouble || url.quote == html::AttrQuote::kSingle) {
    e.end += 1;
    e.text += url.quote == html::AttrQuote::kDouble ? '"' : '\'';
  }
  e.text += " data-sha256=\"" + Escaped(sha256, html::AttrQuote::kDouble) + "\"";
}

// Published names that stand in for a link the resolver refused: a paper keeps the
// fragment, an attachment the extension of its path.
std::string StandInPaper(std::string_view url) {
  const size_t hash = url.find('#');
  return "000000-000-000000.html" +
         std::string(hash == std::string_view::npos ? "" : url.substr(hash));
}
std::string StandInAttachment(std::string_view url) {
  std::string_view path = url.substr(0, url.find_first_of("?#"));
  path = path.substr(path.find_last_of('/') == std::string_view::npos ? 0
                                                                      : path.find_last_of('/') + 1);
  const size_t dot = path.rfind('.');
  std::string ext;
  if (dot != std::string_view::npos && dot > 0) {
    for (char c : path.substr(dot)) {
      if (static_cast<unsigned char>(c) > 0x20 && c != 0x7F && c != '\\') ext.push_back(c);
    }
  }
  return "000000-000-00-000000" + ext;
}

// Step 1: one tokenization finds the links and asks the resolver, and runs the token pass
// collecting into `token_faults` (offsets in `data`). `token_pass` is the pass's result: an
// error when the file cannot be read further (nesting, element count, a broken token).
Rewritten ResolveLinks(std::string_view data, const LintResolver& resolve, Findings& out,
                       std::vector<size_t>& refused, std::vector<Fault>& token_faults,
                       Status& token_pass) {
  Rewritten rw;
  html::Tokenizer tokenizer(data, {.switch_raw_text = true, .text_data = false});
  TokenChecks checks(data, Checks(&token_faults));
  for (;;) {
    const html::Token& tok = tokenizer.Next();
    if (token_pass.ok()) token_pass = checks.Add(tok);
    if (tok.type == html::TokenType::kError) break;
    if (tok.type != html::TokenType::kStartTag && tok.type != html::TokenType::kSelfClosingTag) {
      continue;
    }
    if (!resolve) continue;
    const std::string_view name = tok.name;
    if (name != "a" && name != "img" && name != "link") continue;
    const html::Attribute* url = FindAttr(tok, name == "img" ? "src" : "href");
    if (url == nullptr) continue;
    const html::Attribute* cite = FindAttr(tok, "data-cite");
    const html::Attribute* sha = FindAttr(tok, "data-sha256");
    LintLink link;
    link.element = name;
    link.url = url->value;
    if (cite != nullptr) link.has_cite = true, link.cite = cite->value;
    if (sha != nullptr) link.has_sha256 = true, link.sha256 = sha->value;
    LintResolution r = resolve(link);
    switch (r.kind) {
      case LintResolution::Kind::kKeep: break;
      case LintResolution::Kind::kRefuse: {
        if (r.issue.Target.empty()) r.issue.Target = std::string(url->value);
        out.Add(url->value_begin, std::move(r.issue), std::move(r.hints));
        refused.push_back(url->value_begin);
        // The link is judged no further: a valid stand-in takes its place, so that Parse
        // goes on to the rest of the file.
        const bool citation = name == "a" && cite != nullptr;
        Replace(rw, *url, sha, citation ? StandInPaper(url->value) : StandInAttachment(url->value),
                std::string(64, '0'), /*pinned_too=*/true);
        break;
      }
      case LintResolution::Kind::kReplace:
        Replace(rw, *url, sha, r.url, r.sha256, /*pinned_too=*/false);
        if (sha != nullptr && sha->value != r.sha256) {
          out.Add(sha->value_begin,
                  Issue{"hash_mismatch", "data-sha256 differs from the linked file",
                        std::string(url->value)},
                  {"pinned " + std::string(sha->value), "actual " + r.sha256,
                   "remove data-sha256 to take the file as it is"});
        }
        break;
    }
  }
  std::sort(rw.edits.begin(), rw.edits.end(),
            [](const Edit& a, const Edit& b) { return a.begin < b.begin; });
  size_t at = 0;
  for (const Edit& e : rw.edits) {
    rw.data.append(data.substr(at, e.begin - at));
    rw.data.append(e.text);
    at = e.end;
  }
  rw.data.append(data.substr(at));
  return rw;
}

// Places every element of a tree at the start of the token that made it.
// The doctype is placed at the first doctype token, the document at the start.
class ElementPlaces : public html::TokenObserver {
 public:
  bool OnToken(const html::Token& token, bool) override {
    current_ = token.begin;
    if (token.type == html::TokenType::kDoctype && !doctype_seen_) {
      doctype_seen_ = true;
      doctype_ = token.begin;
    }
    return true;
  }
  void OnElement(const Node& element) override { places_[&element] = current_; }
  size_t At(const Node& n) const {
    if (n.type == html::NodeType::kDoctype) return doctype_;
    auto it = places_.find(&n);
    return it == places_.end() ? 0 : it->second;
  }

 private:
  size_t current_ = 0;
  bool doctype_seen_ = false;
  size_t doctype_ = 0;
  std::unordered_map<const Node*, size_t> places_;
};

const html::Attribute* FindAttr(const Node& n, std::string_view name) {
  for (const html::Attribute& a : n.attrs()) {
    if (a.name == name) return &a;
  }
  return nullptr;
}

bool EndsWithPaperExtension(std::string_view url) {
  url = url.substr(0, url.find_first_of("?#"));
  return url.ends_with(".html") || url.ends_with(".htm");
}

// What to write instead, for the messages that point the wrong way for an author.
std::vector<std::string> ReferenceHints(std::string_view message, const Node& n,
                                        std::string_view written_url) {
  const html::Attribute* cite = FindAttr(n, "data-cite");
  if (message == "paper link requires typed citation") {
    if (cite == nullptr) return {std::string(kCiteHint)};
    return {"data-cite is \"" + std::string(cite->value) +
            "\"; the strength of a citation is strong, medium or weak"};
  }
  if (message == "attachment cannot have citation type or fragment") {
    if (cite == nullptr && isNamed(n, "a") && EndsWithPaperExtension(written_url)) {
      return {"a link to a paper is a citation: " + std::string(kCiteHint)};
    }
    if (cite != nullptr) return {"only links to papers carry data-cite"};
    return {"a link to an attachment has no #fragment"};
  }
  if (message == "local reference requires full SHA-256") {
    return {"data-sha256 holds the 64 lower-case hexadecimal digits of the linked file"};
  }
  return {};
}

// What to write instead, for the format's messages that do not say it.
std::vector<std::string> StructureHints(std::string_view message) {
  struct Hint {
    std::string_view message;  // a prefix with a trailing space
    std::string_view hint;
  };
  static constexpr Hint kHints[] = {
      {"unsupported element ", "crv rules lists the elements and attributes a paper may use"},
      {"unsupported attribute ", "crv rules lists the elements and attributes a paper may use"},
      {"duplicate attribute ", "an element names each attribute once"},
      {"missing HTML structure",
       "a paper starts with <!DOCTYPE html> and has html, head with title, and body"},
      {"expected exactly one ",
       "a paper has one each of html, head, title (in head) and body, written out"},
      {"unknown or missing paper format",
       "a template v3 paper has <meta name=\"crv-format\" content=\"3\"> in head"},
      {"expected charset, viewport and at most one stylesheet",
       "head holds <meta charset=\"utf-8\">, <meta name=\"viewport\" content=\"...\"> and "
       "at most one stylesheet link"},
      {"unsupported meta field",
       "a meta element has name and content only, and the names are viewport and crv-*"},
      {"invalid section order or anchors",
       "the sections are title, keywords, abstract, conclusion, argument and audit, in this "
       "order, each with id equal to its data-section"},
      {"section must start with heading and contain body",
       "the title section starts with h1, the others with h2, and something follows it"},
      {"text outside required semantic fields",
       "text here belongs inside an element: a p, a list item or a heading"},
      {"subheadings start at h3", "h2 is a section's own heading; use h3 to h6 inside it"},
      {"metadata values must contain text only", "write this value as plain text, no markup"},
      {"invalid paper type", "crv-type is paper, textbook or newsletter"},
      {"invalid review result", "the review result is pending or passed"},
      {"invalid newsletter period",
       "a daily newsletter starts and ends on the same day, a weekly one ends six days after "
       "it starts; dates are written YYYY-MM-DD"},
  };
  for (const Hint& h : kHints) {
    if (message == h.message || (h.message.ends_with(' ') && message.starts_with(h.message))) {
      return {std::string(h.hint)};
    }
  }
  return {};
}

// Step 2: the checks of the whole tree, collecting, and the reference rules on every link
// and image of the rewritten file. `places` places the tree's elements.
void TreeRules(const Rewritten& rw, const std::vector<size_t>& refused, Findings& out) {
  ElementPlaces places;
  Result<html::Tree> tree = html::ParseDocument(rw.data, {.observer = &places});
  if (!tree.ok()) return;
  const Node& root = *tree->document();
  auto place = [&](const Node& n) { return rw.Original(places.At(n)); };

  std::vector<Fault> faults;
  Document doc;
  const Status checked = checkDocument(root, Checks(&faults), doc);
  // The first element of each id, for the hint of a repeated one.
  std::unordered_map<std::string_view, const Node*> first_ids;
  for (const Fault& f : faults) {
    size_t at = std::string_view::npos;
    if (f.attribute != nullptr) {
      const bool value = f.at_value && f.attribute->quote != html::AttrQuote::kNone;
      at = rw.Original(value ? f.attribute->value_begin : f.attribute->name_begin);
    } else if (f.node != nullptr) {
      at = place(*f.node);
    } else if (f.offset != std::string_view::npos) {
      at = rw.Original(f.offset);
    }
    std::string target = f.target;
    if (target.empty() && f.attribute != nullptr)
      target = std::string(f.attribute->name);
    else if (target.empty() && f.node != nullptr && isElement(*f.node))
      target = std::string(f.node->name());
    std::vector<std::string> hints = StructureHints(f.message);
    if (f.message == "duplicate element id") {
      if (first_ids.empty()) {
        Status walked = walk(root, [&](const Node& n) {
          if (isElement(n) && !attr(n, "id").empty()) first_ids.emplace(attr(n, "id"), &n);
          return Status::OK();
        });
        (void)walked;
      }
      const Node* first = first_ids[f.target];
      const html::Attribute* id = first != nullptr ? attributeNamed(*first, "id") : nullptr;
      if (id != nullptr) {
        const auto [line, column] = out.Place(rw.Original(id->name_begin));
        hints.push_back("id \"" + f.target + "\" is first used at line " + std::to_string(line) +
                        ", column " + std::to_string(column));
      }
    }
    out.Add(at, Issue{"html", f.message, std::move(target)}, std::move(hints));
  }
  // A failure that ended the checks without a place (the tree too deep to be read).
  if (!checked.ok() && !out.HasMessage(checked.message())) {
    out.AddWholeFile(Issue{"html", checked.message(), ""});
  }

  const Node* html_el = firstElement(&root, [](const Node& n) { return isNamed(n, "html"); });
  const Node* head = firstElement(html_el, [](const Node& n) { return isNamed(n, "head"); });
  const Node* body = firstElement(html_el, [](const Node& n) { return isNamed(n, "body"); });
  if (body == nullptr) return;

  // Links and images everywhere, stylesheet links in head.
  auto check_reference = [&](const Node& n) {
    const html::Attribute* url = FindAttr(n, isNamed(n, "img") ? "src" : "href");
    const size_t url_at = url != nullptr ? rw.Original(url->value_begin) : place(n);
    if (std::find(refused.begin(), refused.end(), url_at) != refused.end()) return;
    Result<std::optional<Reference>> ref = reference(n, "");
    if (ref.ok()) return;
    // The link as the author wrote it.
    std::string written;
    if (url != nullptr) {
      auto it = rw.written.find(url_at);
      written = it != rw.written.end() ? it->second : std::string(url->value);
    }
    const std::string message = ref.message();
    size_t at = url_at;
    if (message == "paper link requires typed citation" || message.starts_with("attachment")) {
      if (const html::Attribute* cite = FindAttr(n, "data-cite"))
        at = rw.Original(cite->name_begin);
    }
    out.Add(at, Issue{"html", message, written}, ReferenceHints(message, n, written));
  };
  Status walked = walk(*body, [&](const Node& n) {
    if (isNamed(n, "a") || isNamed(n, "img")) check_reference(n);
    return Status::OK();
  });
  if (head != nullptr) {
    for (const Node* child : elements(*head)) {
      if (isNamed(*child, "link") && attr(*child, "rel") == "stylesheet") check_reference(*child);
    }
  }
  (void)walked;
}

}  // namespace

std::vector<LintIssue> Lint(std::string_view data, const LintResolver& resolve) {
  Findings out(data);
  if (!unicode::ValidUtf8WithoutNul(data)) {
    out.Add(FirstBadByte(data), Issue{"html", "paper must be UTF-8 without NUL", ""},
            {"save the file as UTF-8"});
    return out.Finish();
  }
  if (data.size() > kMaxUploadBytes) {
    out.AddWholeFile(Issue{"html", "paper exceeds 32 MiB", ""});
    return out.Finish();
  }
  std::vector<size_t> refused;
  std::vector<Fault> token_faults;
  Status token_pass = Status::OK();
  const Rewritten rw = ResolveLinks(data, resolve, out, refused, token_faults, token_pass);
  for (Fault& f : token_faults) {
    std::vector<std::string> hints = StructureHints(f.message);
    out.Add(f.offset, Issue{"html", std::move(f.message), std::move(f.target)}, std::move(hints));
  }
  // Past a nesting, element count or token failure the file is read no further.
  if (!token_pass.ok()) return out.Finish();
  TreeRules(rw, refused, out);

  // Parse has the last word: its first failure is added when no finding above carries
  // its message (the checks above are Parse's own, so this is a safety net).
  Result<Document> parsed = Parse(rw.data);
  if (!parsed.ok()) {
    const std::string message = parsed.message();
    const bool known = out.HasMessage(message) || (message == "duplicate HTML attribute" &&
                                                   out.HasMessagePrefix("duplicate attribute "));
    if (!known) out.AddWholeFile(Issue{"html", message, ""});
  }
  return out.Finish();
}

}  // namespace crv::paper
