/*
 * Keeps header fields in one vector in arrival order and finds them by linear scan, comparing
 * names with EqualFold. Names are stored as given; CanonicalHeaderName is a separate step that
 * these methods don't call.
 */
#include <algorithm>

#include "internal/platform/ascii/ascii.h"
#include "internal/platform/http/ascii.h"
#include "internal/platform/http/http.h"

namespace crv::http {
namespace {

using ascii::EqualFold;

}  // namespace

std::string CanonicalHeaderName(std::string_view name) {
  std::string out(name);
  bool word_start = true;
  for (char& c : out) {
    c = word_start ? ascii::Upper(c) : ascii::Lower(c);
    // Any character but a hyphen ends the word start, digits included, so "x-1abc" becomes
    // "X-1abc" with a lower-case a.
    word_start = (c == '-');
  }
  return out;
}

std::string Headers::Get(std::string_view name) const {
  for (const Field& f : fields_) {
    if (EqualFold(f.name, name)) return f.value;
  }
  // A missing field and one with an empty value look the same here; Has tells them apart.
  return {};
}

std::vector<std::string> Headers::Values(std::string_view name) const {
  std::vector<std::string> out;
  for (const Field& f : fields_) {
    if (EqualFold(f.name, name)) out.push_back(f.value);
  }
  return out;
}

size_t Headers::Count(std::string_view name) const {
  return static_cast<size_t>(std::count_if(
      fields_.begin(), fields_.end(), [&](const Field& f) { return EqualFold(f.name, name); }));
}

bool Headers::Has(std::string_view name) const {
  return std::any_of(fields_.begin(), fields_.end(),
                     [&](const Field& f) { return EqualFold(f.name, name); });
}

void Headers::Set(std::string_view name, std::string_view value) {
  auto first = std::find_if(fields_.begin(), fields_.end(),
                            [&](const Field& f) { return EqualFold(f.name, name); });
  if (first == fields_.end()) {
    Add(name, value);
    return;
  }
  // The field takes the caller's spelling of the name too. Because it now matches name itself, the
  // removal below starts at first + 1: Origin, Accept, origin set as ORIGIN leaves ORIGIN, Accept.
  first->name = std::string(name);
  first->value = std::string(value);
  // Remove the later duplicates, keeping the first one's place.
  fields_.erase(std::remove_if(first + 1, fields_.end(),
                               [&](const Field& f) { return EqualFold(f.name, name); }),
                fields_.end());
}

void Headers::Add(std::string_view name, std::string_view value) {
  fields_.push_back(Field{std::string(name), std::string(value)});
}

// The remaining fields keep their order, and with no match the erased range is empty.
void Headers::Del(std::string_view name) {
  fields_.erase(std::remove_if(fields_.begin(), fields_.end(),
                               [&](const Field& f) { return EqualFold(f.name, name); }),
                fields_.end());
}

}  // namespace crv::http
