// The document structure of a template v3 paper: html and head, the article with its six
// sections in order, title, authors, keywords, review and period. Each check's failure is
// the answer; the element and attribute rules of the body come last.
#include <string>
#include <string_view>
#include <vector>

#include "internal/paper/paper/paper_internal.h"
#include "internal/paper/paper/patterns.h"
#include "internal/platform/unicode/unicode.h"

namespace crv::paper {
namespace {

constexpr std::string_view kMetaNames[] = {"viewport",         "crv-format",      "crv-template",
                                           "crv-type",         "crv-subject",     "crv-cadence",
                                           "crv-period-start", "crv-period-end"};

bool allowedMeta(std::string_view name) {
  for (std::string_view m : kMetaNames) {
    if (m == name) return true;
  }
  return false;
}

json::Array toArray(std::vector<std::string> values) {
  json::Array out;
  out.reserve(values.size());
  for (std::string& v : values) out.emplace_back(std::move(v));
  return out;
}

Status checkHead(const Node& head, const Metas& metas) {
  int charsets = 0;
  int stylesheets = 0;
  for (const Node* e : elements(head)) {
    if (isNamed(*e, "meta") && has(*e, "charset")) {
      if (unicode::ToLower(attr(*e, "charset")) != "utf-8" || e->attrs().size() != 1) {
        return Status::Error("invalid charset");
      }
      ++charsets;
    } else if (isNamed(*e, "meta")) {
      if (!allowedMeta(attr(*e, "name")) || e->attrs().size() != 2 || !has(*e, "content")) {
        return Status::Error("unsupported meta field");
      }
    } else if (isNamed(*e, "title")) {
      if (!e->attrs().empty()) return Status::Error("title attributes unsupported");
    } else if (isNamed(*e, "link")) {
      if (attr(*e, "rel") != "stylesheet") return Status::Error("unsupported head link");
      for (const html::Attribute& a : e->attrs()) {
        if (a.name != "rel" && a.name != "href" && a.name != "data-sha256") {
          return Status::Error("unsupported stylesheet attribute");
        }
      }
      ++stylesheets;
    } else {
      return Status::Error("unsupported head element");
    }
  }
  if (charsets != 1 || metaValue(metas, "viewport").empty() || stylesheets > 1) {
    return Status::Error("expected charset, viewport and at most one stylesheet");
  }
  return Status::OK();
}

Status checkSections(const std::vector<const Node*>& sections) {
  for (size_t i = 0; i < sections.size(); ++i) {
    const Node& section = *sections[i];
    const std::string_view name = sectionNames[i];
    if (!isNamed(section, "section") || attr(section, "data-section") != name ||
        attr(section, "id") != name) {
      return Status::Error("invalid section order or anchors");
    }
    const std::vector<const Node*> children = elements(section);
    if (children.size() < 2 || !isNamed(*children[0], i == 0 ? "h1" : "h2")) {
      return Status::Error("section must start with heading and contain body");
    }
    if (section.attrs().size() != 2) {
      return Status::Error("section only permits id and data-section");
    }
    if (i >= 2) {
      // The joined plain texts are blank exactly when every one of them is empty.
      bool visible = false;
      for (const Node* c = children[0]->next_sibling; c != nullptr && !visible;
           c = c->next_sibling) {
        visible = hasPlainText(*c);
      }
      if (!visible) return Status::Error("section body must not be empty");
    }
  }
  return Status::OK();
}

}  // namespace

Status parseV3(const Node& /*document*/, const Node& head, const Node& body, const Node& html,
               const Node& title, const Metas& metas, const SectionNodes& nodes,
               Document& doc) {
  for (const html::Attribute& a : html.attrs()) {
    if (a.name != "lang") return Status::Error("html only permits lang");
  }
  if (!head.attrs().empty()) return Status::Error("head attributes unsupported");
  if (blank(attr(html, "lang"))) return Status::Error("html lang is required");
  const std::string_view template_version = metaValue(metas, "crv-template");
  if (!Matches(templateVersionPattern(), template_version)) {
    return Status::Error("invalid template version");
  }
  json::Object& md = doc.Metadata;
  md["template_version"] = json::Value(template_version);
  md["type"] = json::Value(metaValue(metas, "crv-type"));
  md["subject"] = json::Value(metaValue(metas, "crv-subject"));

  CRV_RETURN_IF_ERROR(checkHead(head, metas));

  const std::vector<const Node*> body_elements = elements(body);
  if (body_elements.size() != 1 || !isNamed(*body_elements[0], "article")) {
    return Status::Error("body must contain one article");
  }
  const Node& article = *body_elements[0];
  CRV_RETURN_IF_ERROR(noStrayText(article));
  for (const Node* c = body.first_child; c != nullptr; c = c->next_sibling) {
    if (isText(*c) && !blank(c->data())) return Status::Error("text outside article");
  }
  const std::vector<const Node*> sections = elements(article);
  if (sections.size() != sectionNames.size()) {
    return Status::Error("article must contain six sections");
  }
  CRV_RETURN_IF_ERROR(checkSections(sections));

  // After checkSections every name is registered, and by the visit's uniqueness rule the
  // registered element is the article's section of that name.
  const Node& title_section = *nodes.find("title")->second;
  CRV_RETURN_IF_ERROR(noStrayText(title_section));
  const std::vector<const Node*> title_parts = elements(title_section);
  if (title_parts.size() != 2 || !isNamed(*title_parts[1], "ul") ||
      attr(*title_parts[1], "data-field") != "authors") {
    return Status::Error("title section requires h1 and authors list");
  }
  const Node& h1 = *title_parts[0];
  const Node& authors_list = *title_parts[1];
  CRV_ASSIGN_OR_RETURN(std::string title_text, onlyText(h1));
  Result<std::string> head_title = onlyText(title);
  if (!head_title.ok() || *head_title != title_text) {
    return Status::Error("head title differs from h1");
  }
  md["title"] = json::Value(title_text);
  CRV_ASSIGN_OR_RETURN(std::vector<std::string> authors, listValues(authors_list));
  md["authors"] = json::Value(toArray(std::move(authors)));

  const Node& keywords_section = *nodes.find("keywords")->second;
  CRV_RETURN_IF_ERROR(noStrayText(keywords_section));
  const std::vector<const Node*> keyword_parts = elements(keywords_section);
  if (keyword_parts.size() != 2 || !isNamed(*keyword_parts[1], "ul")) {
    return Status::Error("keywords must be one list");
  }
  CRV_ASSIGN_OR_RETURN(std::vector<std::string> keywords, listValues(*keyword_parts[1]));
  md["keywords"] = json::Value(toArray(std::move(keywords)));

  std::vector<const Node*> marked;
  Status walked = walk(*nodes.find("audit")->second, [&](const Node& n) {
    if (isElement(n) && attr(n, "data-field") == "review") marked.push_back(&n);
    return Status::OK();
  });
  CRV_RETURN_IF_ERROR(walked);
  if (marked.size() != 1 || !isNamed(*marked[0], "dl")) {
    return Status::Error("audit requires one review list");
  }
  const Node& review_list = *marked[0];
  CRV_RETURN_IF_ERROR(noStrayText(review_list));
  const std::vector<const Node*> pairs = elements(review_list);
  if (pairs.size() != 6) return Status::Error("review requires three dt/dd pairs");
  json::Object review;
  const std::string_view fields[] = {"reviewer", "result", "note"};
  for (size_t k = 0; k < 3; ++k) {
    const Node& dt = *pairs[2 * k];
    const Node& dd = *pairs[2 * k + 1];
    if (!isNamed(dt, "dt") || !isNamed(dd, "dd") || attr(dd, "data-field") != fields[k]) {
      return Status::Error("invalid review fields");
    }
    CRV_ASSIGN_OR_RETURN(std::string value, onlyText(dd));
    review[std::string(fields[k])] = json::Value(std::move(value));
  }
  md["review"] = json::Value(std::move(review));

  const std::string_view cadence = metaValue(metas, "crv-cadence");
  const std::string_view start = metaValue(metas, "crv-period-start");
  const std::string_view end = metaValue(metas, "crv-period-end");
  if (metaValue(metas, "crv-type") == "newsletter") {
    json::Object period;
    period["cadence"] = json::Value(cadence);
    period["start"] = json::Value(start);
    period["end"] = json::Value(end);
    md["period"] = json::Value(std::move(period));
  } else if (!cadence.empty() || !start.empty() || !end.empty()) {
    return Status::Error("period only permitted for newsletter");
  }

  return checkV3Body(body, article, h1, authors_list, review_list);
}

}  // namespace crv::paper
