// A small HTML template engine with contextual escaping, enough for the login fragment.
//
// A template is HTML with actions of one form, {{.Field}} (spaces allowed inside the
// braces), each replaced on execution by the named field's value escaped for the place it
// stands in:
//   * HTML text: the five characters & ' < > " become character references;
//   * a quoted attribute value: the same;
//   * a quoted URL-valued attribute (href, src, action, formaction, ...): where the value
//     could still decide the URL's scheme, a value whose scheme is not http, https or
//     mailto is replaced by "#ZcrvZ"; the value is then percent-encoded where a URL cannot
//     carry a byte as it is (after a literal "?" or "#": every delimiter too), and
//     HTML-escaped.
// An action anywhere else (inside a tag outside an attribute value, in an unquoted
// attribute value, in an event-handler or style attribute, in a comment, inside script or
// style and the other raw-text elements) cannot be escaped safely and makes Parse fail, as
// do unbalanced "{{" / "}}", any other action form, and a template that ends inside a tag.
//
// Thread-safety: a parsed Template is immutable; Execute may run concurrently.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "internal/platform/status/status.h"

namespace crv::web {

// Field values by name, as handed to Execute.
using TemplateData = std::map<std::string, std::string, std::less<>>;

class Template {
 public:
  // Parses `source` once; a syntax or context error is a plain error naming the problem.
  static Result<Template> Parse(std::string_view source);

  // Appends the executed template to `out`. A field the data lacks fails the execution
  // (and leaves `out` unspecified).
  Status Execute(const TemplateData& data, std::string* out) const;

 private:
  // Where an action stands, which decides its escaping.
  enum class Context {
    kText,      // HTML text, or a quoted ordinary attribute value
    kURLStart,  // URL value whose scheme the template's text has not fixed: checked
    kURLPath,   // URL value after a literal ":" or "/", before any "?" or "#"
    kURLQuery,  // URL value after a literal "?" or "#"
  };
  struct Action {
    std::string literal;  // the text before the action, copied as it is
    std::string field;
    Context context;
  };

  std::vector<Action> actions_;
  std::string tail_;  // the text after the last action
};

}  // namespace crv::web
