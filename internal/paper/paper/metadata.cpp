/*
 * Checks a paper's metadata, held as a JSON object, and reads metadata lists out of the document
 * tree. Each field checker returns the first fault of its field as a Status; validateMetadata runs
 * them in turn and hands a failure to Checks::Fail with the place where the field was written.
 * When Fail returns OK the remaining fields are still checked, otherwise its error ends the run.
 * The object is not constant because checkSubject writes the cleaned subject back. noStrayText and
 * listValues report through the same Checks, but work on nodes.
 */
#include <string>
#include <string_view>
#include <vector>

#include "internal/paper/paper/paper_internal.h"
#include "internal/platform/ascii/ascii.h"
#include "internal/platform/timefmt/timefmt.h"
#include "internal/platform/unicode/unicode.h"

namespace crv::paper {
namespace {

// The pointer refers to the value inside the object, so it is good only while that entry exists. A
// key that is present with a JSON null gives a non-null pointer.
const json::Value* find(const json::Object& o, std::string_view key) {
  auto it = o.find(std::string(key));
  return it == o.end() ? nullptr : &it->second;
}

// Takes null so that the result of find can be passed straight in; a missing field then fails like
// a blank one.
bool nonBlankString(const json::Value* v) {
  return v != nullptr && v->is_string() && !blank(v->as_string());
}

Status checkSubject(json::Object& metadata) {
  // This default applies only when the key is missing. A subject that is present but blank is
  // trimmed to nothing and refused below.
  std::string subject = "未分类";
  if (const json::Value* v = find(metadata, "subject"); v != nullptr) {
    if (!v->is_string()) return Status::Error("invalid subject");
    subject = std::string(unicode::TrimSpace(v->as_string()));
  }
  // The limit is on code points, so 80 Chinese characters pass although they take 240 bytes in
  // UTF-8.
  const size_t chars = unicode::CountCodePoints(subject);
  // A dot or two dots are refused only as the whole subject, so "a.b" passes; a slash or backslash
  // is refused anywhere, as in "a/b".
  if (chars == 0 || chars > 80 || subject == "." || subject == ".." ||
      subject.find_first_of("/\\") != std::string::npos) {
    return Status::Error("invalid subject");
  }
  // Walks the subject one code point at a time, moving on by its length in bytes. The view points
  // into subject, so the move below has to wait until the loop is done.
  for (std::string_view rest = subject; !rest.empty();) {
    unicode::Decoded d = unicode::DecodeFirst(rest);
    if (unicode::IsOther(d.code_point)) return Status::Error("invalid subject character");
    rest.remove_prefix(static_cast<size_t>(d.length));
  }
  // Reached only when all checks passed; on failure the object keeps the value it had.
  metadata["subject"] = json::Value(std::move(subject));
  return Status::OK();
}

// Template v3 produces its keywords as a list of texts, the legacy JSON as a list of any
// values; the two differ only in the message for a bad entry.
Status checkKeywords(const json::Object& metadata) {
  const json::Value* v = find(metadata, "keywords");
  if (v == nullptr || !v->is_array()) return Status::Error("invalid keywords");
  const json::Array& list = v->as_array();
  if (list.empty()) return Status::Error("empty keywords");
  const json::Value* format = find(metadata, "format_version");
  // A missing format_version counts as the legacy format.
  const bool texts = format != nullptr && format->AsInt() == 3;
  for (const json::Value& k : list) {
    // A blank text in format 3 is an "empty keyword", in the legacy format an "invalid keyword".
    // An entry that is not a string takes the second branch in both.
    if (texts && k.is_string()) {
      if (blank(k.as_string())) return Status::Error("empty keyword");
    } else if (!nonBlankString(&k)) {
      return Status::Error("invalid keyword");
    }
  }
  return Status::OK();
}

Status checkReview(const json::Object& metadata) {
  const json::Value* v = find(metadata, "review");
  if (v == nullptr || !v->is_object()) return Status::Error("missing review");
  const json::Object& review = v->as_object();
  // Once this loop has passed, result is known to be a string, which the unchecked dereference
  // below relies on.
  for (std::string_view field : {"reviewer", "result", "note"}) {
    if (!nonBlankString(find(review, field))) return Status::Error("invalid review field");
  }
  const std::string& result = find(review, "result")->as_string();
  if (result != "pending" && result != "passed") return Status::Error("invalid review result");
  return Status::OK();
}

// A date written exactly as YYYY-MM-DD that exists in the calendar; its day number.
std::optional<long long> isoDay(std::string_view s) {
  // The length is tested first, so the fixed positions read here and below are in range.
  if (s.size() != 10 || s[4] != '-' || s[7] != '-') return std::nullopt;
  // Rules out signs and spaces, and lets num subtract '0' without further checks; four digits at
  // most fit an int.
  for (size_t i : {0, 1, 2, 3, 5, 6, 8, 9}) {
    if (!ascii::IsDigit(s[i])) return std::nullopt;
  }
  auto num = [&](size_t at, size_t len) {
    int v = 0;
    for (size_t i = at; i < at + len; ++i) v = v * 10 + (s[i] - '0');
    return v;
  };
  timefmt::Date d{num(0, 4), num(5, 2), num(8, 2)};
  // The month is checked before DaysInMonth is called with it. 2024-02-29 passes, 2025-02-29 does
  // not.
  if (d.month < 1 || d.month > 12 || d.day < 1 || d.day > timefmt::DaysInMonth(d.year, d.month)) {
    return std::nullopt;
  }
  return timefmt::DaysFromCivil(d);
}

Status checkPeriod(const json::Object& metadata) {
  const json::Value* v = find(metadata, "period");
  if (v == nullptr || !v->is_object()) return Status::Error("newsletter needs period");
  const json::Object& period = v->as_object();
  // A missing or non-string field becomes an empty view, which isoDay refuses for its length and
  // which matches neither cadence.
  auto text = [&](std::string_view key) -> std::string_view {
    const json::Value* f = find(period, key);
    return f != nullptr && f->is_string() ? std::string_view(f->as_string()) : std::string_view();
  };
  const Status bad = Status::Error("invalid newsletter period");
  std::optional<long long> start = isoDay(text("start"));
  std::optional<long long> end = isoDay(text("end"));
  if (!start || !end) return bad;
  const long long days = *end - *start;
  const std::string_view cadence = text("cadence");
  // The difference leaves out the first day: a week from 2026-01-05 to 2026-01-11 gives 6, a
  // single day gives 0. An end before the start is negative and fits neither.
  if ((cadence == "daily" && days == 0) || (cadence == "weekly" && days == 6)) return Status::OK();
  return bad;
}

}  // namespace

Status validateMetadata(json::Object& metadata, const Checks& checks,
                        const MetadataPlaces& places) {
  // A field's failure at the place it was written, unless its reader reported it already.
  auto fail = [&](const FieldPlace& at, Status failure) {
    // OK here means "carry on", not that the field is good, and it avoids a second finding for the
    // same field.
    if (at.reported) return Status::OK();
    return checks.Fail(std::move(failure), at.node, at.attribute, /*at_value=*/true);
  };
  const json::Value* type = find(metadata, "type");
  // Stays false for an invalid type, so such a paper is not also asked for a period.
  bool newsletter = false;
  if (type == nullptr || !type->is_string() ||
      (type->as_string() != "paper" && type->as_string() != "textbook" &&
       type->as_string() != "newsletter")) {
    CRV_RETURN_IF_ERROR(fail(places.type, Status::Error("invalid paper type")));
  } else {
    newsletter = type->as_string() == "newsletter";
  }
  if (!nonBlankString(find(metadata, "title"))) {
    CRV_RETURN_IF_ERROR(fail(places.title, Status::Error("missing title")));
  }
  if (Status s = checkSubject(metadata); !s.ok()) CRV_RETURN_IF_ERROR(fail(places.subject, s));
  if (Status s = checkKeywords(metadata); !s.ok()) CRV_RETURN_IF_ERROR(fail(places.keywords, s));
  if (Status s = checkReview(metadata); !s.ok()) CRV_RETURN_IF_ERROR(fail(places.review, s));
  if (newsletter) {
    if (Status s = checkPeriod(metadata); !s.ok()) CRV_RETURN_IF_ERROR(fail(places.period, s));
  }
  return Status::OK();
}

Status noStrayText(const Node& element, const Checks& checks) {
  // Looks at direct children only, and allows whitespace between them. The failure is placed at
  // the element, not at the text, and the first stray text ends the search.
  for (const Node* c = childHolder(element).first_child; c != nullptr; c = c->next_sibling) {
    if (isText(*c) && !blank(c->data())) {
      return checks.Fail("text outside required semantic fields", &element);
    }
  }
  return Status::OK();
}

Result<std::vector<std::string>> listValues(const Node& list, const Checks& checks) {
  // When collecting, every item is checked; a failure is still the result.
  Status failed = Status::OK();
  CRV_RETURN_IF_ERROR(noStrayText(list, checks));
  std::vector<std::string> values;
  for (const Node* item : elements(list)) {
    if (!isNamed(*item, "li")) {
      failed = Status::Error("metadata list requires li");
      CRV_RETURN_IF_ERROR(checks.Fail(failed, item));
      continue;
    }
    Result<std::string> v = onlyText(*item);
    if (!v.ok()) {
      failed = v.status();
      CRV_RETURN_IF_ERROR(checks.Fail(failed, item));
      continue;
    }
    values.push_back(std::move(v).value());
  }
  // Only a list without bad items is called empty; otherwise the items' own failures already
  // explain why there are no values.
  if (values.empty() && failed.ok()) return checks.Stop("metadata list empty", &list);
  if (!failed.ok()) return failed;
  return values;
}

}  // namespace crv::paper
