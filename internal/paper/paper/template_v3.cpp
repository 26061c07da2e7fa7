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

// Turns the parsed nodes of a v3 paper into doc.Metadata and judges the structure on the way.
// parseV3 checks html, template version and head, then readArticle reads the values and notes the
// nodes it recognised in a V3Parts. checkV3Body comes last, because it needs those nodes to tell
// where h1 and data-field may stand. Failures go through checks.Fail: normally the first one ends
// the run, so the order of the steps decides the message. When collecting, the code carries on, so
// later steps must cope with parts that were not found.
constexpr std::string_view kMetaNames[] = {"viewport",         "crv-format",    "crv-template",
                                           "crv-type",         "crv-subject",   "crv-cadence",
                                           "crv-period-start", "crv-period-end"};

// The match is exact and case-sensitive, and an empty name is not in the table, so a meta without
// a name is refused too.
bool allowedMeta(std::string_view name) {
  for (std::string_view m : kMetaNames) {
    if (m == name) return true;
  }
  return false;
}

// Takes the vector by value so that the strings can be moved out of it; order and duplicates are
// kept.
json::Array toArray(std::vector<std::string> values) {
  json::Array out;
  out.reserve(values.size());
  for (std::string& v : values) out.emplace_back(std::move(v));
  return out;
}

// One pass judges the children of head in document order, and the counts are judged after it. A
// faulty element is therefore reported before a missing charset.
Status checkHead(const Node& head, const Metas& metas, const Checks& checks) {
  int charsets = 0;
  int stylesheets = 0;
  const Node* second_charset = nullptr;
  const Node* second_stylesheet = nullptr;
  for (const Node* e : elements(head)) {
    if (isNamed(*e, "meta") && has(*e, "charset")) {
      // The value may be in any letter case, so "UTF-8" passes and "utf8" fails; charset must also
      // be the sole attribute.
      if (unicode::ToLower(attr(*e, "charset")) != "utf-8" || e->attrs().size() != 1) {
        const html::Attribute* charset = attributeNamed(*e, "charset");
        // Separates the two causes: with "utf8" the attribute is to blame, while with a correct
        // value and an extra id the whole element is, hence the null attribute.
        const bool value_ok = unicode::ToLower(charset->value) == "utf-8";
        CRV_RETURN_IF_ERROR(checks.Fail("invalid charset", e, value_ok ? nullptr : charset, true));
      }
      // Counted even after a collected failure, so a faulty charset is not reported a second time
      // as a missing one.
      if (++charsets == 2) second_charset = e;
    } else if (isNamed(*e, "meta")) {
      // A known name, a content and a total of two attributes together leave no room for a third
      // such as lang.
      if (!allowedMeta(attr(*e, "name")) || e->attrs().size() != 2 || !has(*e, "content")) {
        const bool name_ok = allowedMeta(attr(*e, "name"));
        CRV_RETURN_IF_ERROR(checks.Fail("unsupported meta field", e,
                                        name_ok ? nullptr : attributeNamed(*e, "name"), true));
      }
    } else if (isNamed(*e, "title")) {
      if (!e->attrs().empty()) {
        CRV_RETURN_IF_ERROR(checks.Fail("title attributes unsupported", e, &e->attrs()[0]));
      }
    } else if (isNamed(*e, "link")) {
      // The whole value is compared, so "Stylesheet" and "stylesheet alternate" are both refused.
      if (attr(*e, "rel") != "stylesheet") {
        CRV_RETURN_IF_ERROR(
            checks.Fail("unsupported head link", e, attributeNamed(*e, "rel"), true));
        // Reached when collecting: a refused link is not counted as a stylesheet and its other
        // attributes are not judged.
        continue;
      }
      for (const html::Attribute& a : e->attrs()) {
        if (a.name != "rel" && a.name != "href" && a.name != "data-sha256") {
          CRV_RETURN_IF_ERROR(checks.Fail("unsupported stylesheet attribute", e, &a));
        }
      }
      if (++stylesheets == 2) second_stylesheet = e;
    } else {
      CRV_RETURN_IF_ERROR(checks.Fail("unsupported head element", e));
    }
  }
  // No stylesheet at all is valid, whereas a viewport with empty content counts as missing.
  if (charsets != 1 || metaValue(metas, "viewport").empty() || stylesheets > 1) {
    // At the element one too many, else at head, where the missing one belongs.
    const Node* at = second_charset != nullptr      ? second_charset
                     : second_stylesheet != nullptr ? second_stylesheet
                                                    : &head;
    return checks.Fail("expected charset, viewport and at most one stylesheet", at);
  }
  return Status::OK();
}

// Indexes sectionNames by position, so the caller must have made sure that both lists have the
// same length, as readArticle does.
Status checkSections(const std::vector<const Node*>& sections, const Checks& checks) {
  for (size_t i = 0; i < sections.size(); ++i) {
    const Node& section = *sections[i];
    const std::string_view name = sectionNames[i];
    // Both attributes must hold the name expected at this position, which settles order and
    // anchors in one test.
    if (!isNamed(section, "section") || attr(section, "data-section") != name ||
        attr(section, "id") != name) {
      CRV_RETURN_IF_ERROR(checks.Fail("invalid section order or anchors", &section));
    }
    const std::vector<const Node*> children = elements(section);
    // Counts elements, not text: a heading followed by bare text alone has one child and fails.
    // The first section takes h1, the others h2.
    if (children.size() < 2 || !isNamed(*children[0], i == 0 ? "h1" : "h2")) {
      // At a wrong heading, else at the section that lacks one or a body.
      const bool heading = !children.empty() && isNamed(*children[0], i == 0 ? "h1" : "h2");
      CRV_RETURN_IF_ERROR(checks.Fail("section must start with heading and contain body",
                                      children.empty() || heading ? &section : children[0]));
      // Without a proper heading the checks below have no sound starting point, so a collecting
      // run goes on to the next section.
      continue;
    }
    // Once id and data-section are known to be present, a count of two excludes everything else,
    // even lang, which the general attribute rules would allow.
    if (section.attrs().size() != 2) {
      CRV_RETURN_IF_ERROR(checks.Fail("section only permits id and data-section", &section));
    }
    // The first two sections are exempt from this test.
    if (i >= 2) {
      // The joined plain texts are blank exactly when every one of them is empty.
      bool visible = false;
      // Walks siblings rather than elements, so loose text counts as body: an empty p followed by
      // text passes, a p holding only white space does not.
      for (const Node* c = children[0]->next_sibling; c != nullptr && !visible;
           c = c->next_sibling) {
        visible = hasPlainText(*c);
      }
      if (!visible) CRV_RETURN_IF_ERROR(checks.Fail("section body must not be empty", &section));
    }
  }
  return Status::OK();
}

// A missing meta is placed at head with a null attribute, so there is still a node to report
// against.
FieldPlace metaField(const Metas& metas, std::string_view name, const Node& head) {
  const auto [meta, content] = metaPlace(metas, name);
  return meta != nullptr ? FieldPlace{meta, content} : FieldPlace{&head, nullptr};
}

// Gives null for an absent name, which callers test before they read the section.
const Node* sectionNamed(const SectionNodes& nodes, std::string_view name) {
  auto it = nodes.find(name);
  return it == nodes.end() ? nullptr : it->second;
}

// The parts of a template v3 body that the body rules know by place, as well as they can be
// told in a file whose structure is broken (only when collecting).
struct V3Parts {
  // Null means not identified yet; guessParts fills the null fields and leaves the others alone.
  const Node* article = nullptr;
  const Node* h1 = nullptr;
  const Node* authors = nullptr;
  const Node* review = nullptr;
};

// With nodes it takes the registered sections; without them it searches the body for a section
// with the wanted data-section. Parts already set by readArticle win over a guess.
void guessParts(const Node& body, const SectionNodes* nodes, V3Parts& parts) {
  auto section = [&](std::string_view name) -> const Node* {
    if (nodes != nullptr) return sectionNamed(*nodes, name);
    return firstElement(&body, [&](const Node& n) {
      return isNamed(n, "section") && attr(n, "data-section") == name;
    });
  };
  if (parts.article == nullptr) {
    parts.article = firstElement(&body, [](const Node& n) { return isNamed(n, "article"); });
  }
  const Node* title = section("title");
  if (parts.h1 == nullptr) {
    parts.h1 = firstElement(title, [](const Node& n) { return isNamed(n, "h1"); });
  }
  if (parts.authors == nullptr) {
    // Looser than readArticle, which insists on a ul: an ol marked as authors is still taken here,
    // so the body rules do not also complain about the position of its data-field.
    parts.authors =
        firstElement(title, [](const Node& n) { return attr(n, "data-field") == "authors"; });
  }
  if (parts.review == nullptr) {
    parts.review = firstElement(section("audit"),
                                [](const Node& n) { return attr(n, "data-field") == "review"; });
  }
}

// Body, article, sections, title, authors, keywords and review: each found part goes into
// `parts`, each value into `md`. When collecting, a part that cannot be read is skipped and
// so are the checks that need it.
Status readArticle(const Node& body, const Node* title, const SectionNodes& nodes,
                   const Checks& checks, json::Object& md, MetadataPlaces& places, V3Parts& parts) {
  const std::vector<const Node*> body_elements = elements(body);
  // Text beside the article is not an element and passes this test; it gets its own message
  // further down.
  if (body_elements.size() != 1 || !isNamed(*body_elements[0], "article")) {
    // At the first element that is not the one article, else at body.
    const Node* at = &body;
    // For article, p the place is the p; for two articles it is the second; for an empty body the
    // loop finds nothing and body itself stays.
    bool seen = false;
    for (const Node* e : body_elements) {
      if (!isNamed(*e, "article") || seen) {
        at = e;
        break;
      }
      seen = true;
    }
    CRV_RETURN_IF_ERROR(checks.Fail("body must contain one article", at));
    // Reached when Fail let a collecting run continue. The error stops the reading here, and
    // parseV3 then goes on with guessed parts.
    return Status::Error("body must contain one article");
  }
  parts.article = body_elements[0];
  const Node& article = *parts.article;
  CRV_RETURN_IF_ERROR(noStrayText(article, checks));
  // Looks at direct children of body, so comments and white space around the article are fine. One
  // report is enough, hence the break.
  for (const Node* c = body.first_child; c != nullptr; c = c->next_sibling) {
    if (isText(*c) && !blank(c->data())) {
      CRV_RETURN_IF_ERROR(checks.Fail("text outside article", &body));
      break;
    }
  }
  const std::vector<const Node*> sections = elements(article);
  // This count also guards checkSections, which would otherwise index sectionNames out of range.
  if (sections.size() != sectionNames.size()) {
    CRV_RETURN_IF_ERROR(checks.Fail("article must contain six sections", &article));
  } else {
    CRV_RETURN_IF_ERROR(checkSections(sections, checks));
  }

  // After checkSections every name is registered, and by the visit's uniqueness rule the
  // registered element is the article's section of that name. (Only when collecting can
  // one be missing here.)
  places.title.reported = places.keywords.reported = places.review.reported = true;
  if (const Node* title_section = sectionNamed(nodes, "title"); title_section != nullptr) {
    CRV_RETURN_IF_ERROR(noStrayText(*title_section, checks));
    const std::vector<const Node*> title_parts = elements(*title_section);
    // Tests the count and the second element; in an article with six sections the heading has
    // already been judged by checkSections.
    if (title_parts.size() != 2 || !isNamed(*title_parts[1], "ul") ||
        attr(*title_parts[1], "data-field") != "authors") {
      CRV_RETURN_IF_ERROR(checks.Fail("title section requires h1 and authors list", title_section));
    } else {
      parts.h1 = title_parts[0];
      parts.authors = title_parts[1];
    }
    if (parts.h1 != nullptr) {
      const Node& h1 = *parts.h1;
      Result<std::string> title_text = onlyText(h1);
      if (!title_text.ok()) {
        CRV_RETURN_IF_ERROR(checks.Fail(title_text.status(), &h1));
      } else {
        if (title != nullptr) {
          Result<std::string> head_title = onlyText(*title);
          // An unreadable head title and a different one give the same message. Inner white space
          // counts, so a doubled space in h1 is a difference.
          if (!head_title.ok() || *head_title != *title_text) {
            CRV_RETURN_IF_ERROR(checks.Fail("head title differs from h1", title));
          }
        }
        // Stored even if a collected failure says that the head title differs, since the h1 is the
        // source of the value.
        md["title"] = json::Value(*title_text);
        places.title = {&h1, nullptr, false};
      }
    }
    if (parts.authors != nullptr) {
      Result<std::vector<std::string>> authors = listValues(*parts.authors, checks);
      if (!authors.ok()) {
        // A collecting run leaves authors out of the metadata and goes on.
        if (!checks.collecting()) return authors.status();
      } else {
        md["authors"] = json::Value(toArray(std::move(authors).value()));
      }
    }
  }

  if (const Node* keywords_section = sectionNamed(nodes, "keywords"); keywords_section != nullptr) {
    CRV_RETURN_IF_ERROR(noStrayText(*keywords_section, checks));
    const std::vector<const Node*> keyword_parts = elements(*keywords_section);
    // The heading is the first element, so exactly one more may follow and it must be a ul; a
    // paragraph after the list makes three and fails.
    if (keyword_parts.size() != 2 || !isNamed(*keyword_parts[1], "ul")) {
      CRV_RETURN_IF_ERROR(checks.Fail("keywords must be one list", keywords_section));
    } else {
      Result<std::vector<std::string>> keywords = listValues(*keyword_parts[1], checks);
      if (!keywords.ok()) {
        if (!checks.collecting()) return keywords.status();
      } else {
        md["keywords"] = json::Value(toArray(std::move(keywords).value()));
        places.keywords = {keyword_parts[1], nullptr, false};
      }
    }
  }

  const Node* audit = sectionNamed(nodes, "audit");
  if (audit == nullptr) return Status::OK();
  std::vector<const Node*> marked;
  // Searches all depths of the section, so the list may be nested, and gathers every match so that
  // a second one is noticed.
  Status walked = walk(*audit, [&](const Node& n) {
    if (isElement(n) && attr(n, "data-field") == "review") marked.push_back(&n);
    return Status::OK();
  });
  CRV_RETURN_IF_ERROR(walked);
  if (marked.size() != 1 || !isNamed(*marked[0], "dl")) {
    // The place is the second of several, the section if there is none, or the single marked
    // element if it is not a dl.
    const Node* at = marked.size() > 1 ? marked[1] : marked.empty() ? audit : marked[0];
    return checks.Fail("audit requires one review list", at);
  }
  const Node& review_list = *marked[0];
  parts.review = &review_list;
  CRV_RETURN_IF_ERROR(noStrayText(review_list, checks));
  const std::vector<const Node*> pairs = elements(review_list);
  // Six elements make three pairs and keep the index 2 * k + 1, at most 5, within range.
  if (pairs.size() != 6) return checks.Fail("review requires three dt/dd pairs", &review_list);
  json::Object review;
  bool complete = true;
  const std::string_view fields[] = {"reviewer", "result", "note"};
  for (size_t k = 0; k < 3; ++k) {
    const Node& dt = *pairs[2 * k];
    const Node& dd = *pairs[2 * k + 1];
    if (!isNamed(dt, "dt") || !isNamed(dd, "dd") || attr(dd, "data-field") != fields[k]) {
      // With a correct dt the blame falls on dd, and its data-field is named when both tags are
      // right. If the result pair comes first, k = 0 wants "reviewer", finds "result" and points
      // at that attribute.
      CRV_RETURN_IF_ERROR(checks.Fail(
          "invalid review fields", isNamed(dt, "dt") ? &dd : &dt,
          isNamed(dt, "dt") && isNamed(dd, "dd") ? attributeNamed(dd, "data-field") : nullptr,
          true));
      complete = false;
      // Goes on so that a collecting run judges the remaining pairs as well.
      continue;
    }
    Result<std::string> value = onlyText(dd);
    if (!value.ok()) {
      CRV_RETURN_IF_ERROR(checks.Fail(value.status(), &dd));
      complete = false;
      continue;
    }
    review[std::string(fields[k])] = json::Value(std::move(value).value());
  }
  // A review is stored whole or not at all; a partial one stays out of md and its place keeps the
  // reported mark.
  if (complete) {
    md["review"] = json::Value(std::move(review));
    places.review = {&review_list, nullptr, false};
  }
  return Status::OK();
}

}  // namespace

// The sequence below is visible to users: a paper with several faults is answered with the first
// one met, for example the template version before any head element.
Status parseV3(const Node& head, const Node& body, const Node& html, const Node* title,
               const Metas& metas, const SectionNodes& nodes, const Checks& checks, Document& doc,
               MetadataPlaces& places) {
  // Comes before the lang check, so an html tag with dir but no lang is told about dir.
  for (const html::Attribute& a : html.attrs()) {
    if (a.name != "lang") CRV_RETURN_IF_ERROR(checks.Fail("html only permits lang", &html, &a));
  }
  if (!head.attrs().empty()) {
    CRV_RETURN_IF_ERROR(checks.Fail("head attributes unsupported", &head, &head.attrs()[0]));
  }
  // A lang of white space alone counts as missing.
  if (blank(attr(html, "lang"))) {
    CRV_RETURN_IF_ERROR(
        checks.Fail("html lang is required", &html, attributeNamed(html, "lang"), true));
  }
  const std::string_view template_version = metaValue(metas, "crv-template");
  if (!Matches(templateVersionPattern(), template_version)) {
    const FieldPlace at = metaField(metas, "crv-template", head);
    CRV_RETURN_IF_ERROR(checks.Fail("invalid template version", at.node, at.attribute, true));
  }
  json::Object& md = doc.Metadata;
  // The values are copied as found; this function judges neither type nor subject.
  md["template_version"] = json::Value(template_version);
  md["type"] = json::Value(metaValue(metas, "crv-type"));
  md["subject"] = json::Value(metaValue(metas, "crv-subject"));

  CRV_RETURN_IF_ERROR(checkHead(head, metas, checks));

  V3Parts parts;
  const Status read = readArticle(body, title, nodes, checks, md, places, parts);
  // When collecting, the failure is already recorded and the period and body checks can still add
  // theirs.
  if (!read.ok() && !checks.collecting()) return read;

  const std::string_view cadence = metaValue(metas, "crv-cadence");
  const std::string_view start = metaValue(metas, "crv-period-start");
  const std::string_view end = metaValue(metas, "crv-period-end");
  // The three values are stored unjudged, empty ones included, so a newsletter without period
  // metas still gets a period object.
  if (metaValue(metas, "crv-type") == "newsletter") {
    json::Object period;
    period["cadence"] = json::Value(cadence);
    period["start"] = json::Value(start);
    period["end"] = json::Value(end);
    md["period"] = json::Value(std::move(period));
  } else if (!cadence.empty() || !start.empty() || !end.empty()) {
    const FieldPlace at = metaField(metas,
                                    !cadence.empty() ? "crv-cadence"
                                    : !start.empty() ? "crv-period-start"
                                                     : "crv-period-end",
                                    head);
    CRV_RETURN_IF_ERROR(
        checks.Fail("period only permitted for newsletter", at.node, at.attribute, true));
  }

  if (checks.collecting()) {
    places.type = metaField(metas, "crv-type", head);
    places.subject = metaField(metas, "crv-subject", head);
    places.period = metaField(metas, "crv-period-start", head);
    // The start meta is preferred, then end, then cadence. Once a place has an attribute the loop
    // no longer replaces it, and if none has one the place stays at head.
    for (std::string_view name : {"crv-period-end", "crv-cadence"}) {
      if (places.period.attribute == nullptr) places.period = metaField(metas, name, head);
    }
    // Needed only when collecting, since a run that stops at the first failure gets here with all
    // four parts set.
    guessParts(body, &nodes, parts);
  }
  return checkV3Body(body, parts.article, parts.h1, parts.authors, parts.review, checks);
}

// Applies the body rules without metadata or registered sections; passing null makes guessParts
// find the sections by their data-section.
Status checkV3BodyAlone(const Node& body, const Checks& checks) {
  V3Parts parts;
  guessParts(body, nullptr, parts);
  return checkV3Body(body, parts.article, parts.h1, parts.authors, parts.review, checks);
}

}  // namespace crv::paper
