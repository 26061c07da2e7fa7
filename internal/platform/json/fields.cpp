/*
 * Fills a record from a JSON object through a list of named setters. The declaring methods only
 * store a name and a closure; the caller's variables are written when Read runs, so they must
 * still be alive then. Read pairs the object's members with the declared names, puts the pairs in
 * source order and runs the setters until one fails. Decode parses text and hands the result to
 * Read.
 */
#include <algorithm>

#include "internal/platform/ascii/ascii.h"
#include "internal/platform/json/json.h"

namespace crv::json {

namespace {

const char* TypeName(Type t) {
  switch (t) {
    case Type::kNull: return "null";
    case Type::kBool: return "boolean";
    case Type::kNumber: return "number";
    case Type::kString: return "string";
    case Type::kArray: return "array";
    case Type::kObject: return "object";
  }
  return "value";
}

Status WrongType(std::string_view field, const char* want, const Value& got) {
  return Status::Error("JSON member " + std::string(field) + ": want " + want + ", got " +
                       TypeName(got.type()));
}

}  // namespace

// Walks the field one byte at a time while i advances through the member by one, two or three
// bytes, since the two special letters are multi-byte in UTF-8. For "listen" against a member
// spelled with U+017F, i goes 0, 1, 2, 4, 5, 6, 7 and ends at the member's size.
bool NameMatches(std::string_view member, std::string_view field) {
  size_t i = 0;
  for (char f : field) {
    if (i >= member.size()) return false;
    const char lf = ascii::Lower(f);
    // U+017F LATIN SMALL LETTER LONG S folds to s; U+212A KELVIN SIGN folds to k.
    if (member.substr(i).starts_with("\xC5\xBF")) {
      if (lf != 's') return false;
      i += 2;
    } else if (member.substr(i).starts_with("\xE2\x84\xAA")) {
      if (lf != 'k') return false;
      i += 3;
    } else {
      if (ascii::Lower(member[i]) != lf) return false;
      ++i;
    }
  }
  // Bytes left over mean the member is longer than the field, as with "token_sha2566" against
  // "token_sha256".
  return i == member.size();
}

Fields& Fields::String(std::string_view name, std::string* out) {
  // The closure outlives this call, so it keeps its own copy of the name for error messages
  // instead of the caller's view.
  std::string n(name);
  fields_.push_back({n, [n, out](const Value& v) {
                       if (!v.is_string()) return WrongType(n, "string", v);
                       *out = v.as_string();
                       return Status::OK();
                     }});
  return *this;
}

Fields& Fields::Int(std::string_view name, int64_t* out) {
  std::string n(name);
  fields_.push_back({n, [n, out](const Value& v) {
                       std::optional<int64_t> i = v.AsInt();
                       if (!i) {
                         // AsInt gives nullopt both for 1.5 and for the string "30"; only the
                         // second is a wrong type, so the two get different messages.
                         if (v.is_number()) {
                           return Status::Error("JSON member " + n +
                                                ": number is not an integer in range");
                         }
                         return WrongType(n, "integer", v);
                       }
                       *out = *i;
                       return Status::OK();
                     }});
  return *this;
}

Fields& Fields::Number(std::string_view name, double* out) {
  std::string n(name);
  fields_.push_back({n, [n, out](const Value& v) {
                       if (!v.is_number()) return WrongType(n, "number", v);
                       *out = v.as_number();
                       return Status::OK();
                     }});
  return *this;
}

Fields& Fields::Bool(std::string_view name, bool* out) {
  std::string n(name);
  fields_.push_back({n, [n, out](const Value& v) {
                       if (!v.is_bool()) return WrongType(n, "boolean", v);
                       *out = v.as_bool();
                       return Status::OK();
                     }});
  return *this;
}

Fields& Fields::Strings(std::string_view name, std::vector<std::string>* out) {
  std::string n(name);
  fields_.push_back({n, [n, out](const Value& v) {
                       if (!v.is_array()) return WrongType(n, "array", v);
                       // Built aside so that a bad element, as in ["a",1], leaves the caller's old
                       // list whole.
                       std::vector<std::string> list;
                       list.reserve(v.as_array().size());
                       for (const Value& e : v.as_array()) {
                         if (e.is_null()) {
                           list.emplace_back();
                         } else if (e.is_string()) {
                           list.push_back(e.as_string());
                         } else {
                           // Passes the element, not the array, so the message names the type that
                           // did not fit.
                           return WrongType(n, "array of strings", e);
                         }
                       }
                       *out = std::move(list);
                       return Status::OK();
                     }});
  return *this;
}

Fields& Fields::Any(std::string_view name, Value* out) {
  fields_.push_back({std::string(name), [out](const Value& v) {
                       *out = v;
                       return Status::OK();
                     }});
  return *this;
}

Fields& Fields::Map(std::string_view name, Object* out) {
  std::string n(name);
  fields_.push_back({n, [n, out](const Value& v) {
                       if (!v.is_object()) return WrongType(n, "object", v);
                       // Merges instead of replacing: "files" followed by "FILES" contributes the
                       // keys of both, and a repeated key takes the later value. Null values
                       // inside the object are stored, since Read skips only null members of the
                       // record itself.
                       for (const auto& [key, member] : v.as_object()) (*out)[key] = member;
                       return Status::OK();
                     }});
  return *this;
}

Fields& Fields::Custom(std::string_view name, std::function<Status(const Value&)> read) {
  fields_.push_back({std::string(name), std::move(read)});
  return *this;
}

Status Fields::Read(const Value& v) const {
  if (!v.is_object()) {
    return Status::Error(std::string("JSON record: want object, got ") + TypeName(v.type()));
  }
  // Matching members in the order they stood in the text, so that the last one wins.
  struct Match {
    uint64_t seq;
    // Both pointers borrow from fields_ and from the value being read, neither of which changes
    // during Read.
    const Field* field;
    const Value* value;
  };
  std::vector<Match> matches;
  auto match = [&](const std::string& key, const Value& member) {
    for (const Field& f : fields_) {
      if (NameMatches(key, f.name)) matches.push_back({member.seq_, &f, &member});
    }
  };
  for (const auto& [key, member] : v.as_object()) match(key, member);
  // In {"listen":1,"listen":"a"} the map holds only "a"; the replaced 1 is matched here, so its
  // wrong type still fails the read.
  if (v.replaced_ != nullptr) {
    for (const auto& [key, member] : *v.replaced_) match(key, member);
  }
  // The map yields "Listen" before "listen" whatever the text said, so sorting by seq restores the
  // source order. Stability matters for equal positions: values that were not parsed all have 0
  // and stay in key order, and a member matching two fields sets them in declaration order.
  std::stable_sort(matches.begin(), matches.end(),
                   [](const Match& a, const Match& b) { return a.seq < b.seq; });
  for (const Match& m : matches) {
    // Skipped before the setter runs, so the setters, Custom's included, need no null case.
    if (m.value->is_null()) continue;
    CRV_RETURN_IF_ERROR(m.field->set(*m.value));
  }
  return Status::OK();
}

Status Fields::Decode(std::string_view text) const {
  // A parse error returns here, before any field has been touched.
  CRV_ASSIGN_OR_RETURN(Value v, Parse(text));
  return Read(v);
}

}  // namespace crv::json
