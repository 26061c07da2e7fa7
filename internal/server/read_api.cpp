// The JSON read API and the dispatch of authenticated GET and HEAD requests.
//
// Every answer is computed from one fresh verification of the store (Store::Read), taken
// for the request; an answer always reflects the published files on disk at that moment.
#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "internal/paper/names/names.h"
#include "internal/platform/unicode/unicode.h"
#include "internal/server/answers.h"
#include "internal/server/handlers.h"
#include "internal/server/pages.h"
#include "internal/server/search_texts.h"

namespace crv::server {
namespace {

constexpr std::string_view kDefaultSubject = "未分类";

// The envelope of every list answer: valid, errors and the result members.
json::Object envelope() {
  return json::Object{{"valid", json::Value(true)}, {"errors", json::Value(json::Array{})}};
}

const json::Value* member(const json::Object& o, std::string_view key) {
  auto it = o.find(std::string(key));
  return it == o.end() ? nullptr : &it->second;
}

bool oneOf(std::string_view v, std::initializer_list<std::string_view> allowed) {
  return std::find(allowed.begin(), allowed.end(), v) != allowed.end();
}

// The subject a paper's metadata gives it, if any: null when absent or null.
const json::Value* ownSubject(const json::Object& metadata) {
  const json::Value* v = member(metadata, "subject");
  return v == nullptr || v->is_null() ? nullptr : v;
}

// The subject a paper is listed and filtered under: its own (as text, "" when not a
// string), else the default subject.
std::string_view subjectText(const json::Object& metadata) {
  const json::Value* v = ownSubject(metadata);
  return v == nullptr ? kDefaultSubject : v->StringOr();
}

int strengthRank(std::string_view s) {
  if (s == "strong") return 0;
  if (s == "medium") return 1;
  return 2;
}

// GET /api/publications/<id>: the publication session's state.
void publicationStatus(const Services& s, http::ResponseWriter& w, const http::Request& r) {
  Result<QueryParams> params = query(r);
  if (!params.ok()) return responseError(w, params.status());
  Result<store::Session> session = s.store.Status(
      std::string_view(r.path).substr(std::string_view("/api/publications/").size()));
  if (!session.ok()) return responseError(w, session.status());
  json::Writer out;
  store::WriteJson(out, *session);
  jsonResponse(w, 200, std::move(out));
}

// One member a summary adds to a paper's metadata.
struct OwnMember {
  std::string_view key, value;
};

// The members summary(record) adds to the metadata, in ascending order of keys, into `own`;
// their number. Each replaces a metadata member of the same name. `file` holds the paper's
// published path and must outlive `own`.
std::size_t ownMembers(const store::Record& record, const std::string& file, OwnMember (&own)[5]) {
  own[0] = {"abstract", record.Doc->abstract()};
  own[1] = {"file", file};
  own[2] = {"published_at", record.PublishedAt};
  own[3] = {"sha256", record.SHA256};
  own[4] = {"subject", kDefaultSubject};
  return ownSubject(record.Doc->Metadata) == nullptr ? 5 : 4;
}

// Writes summary(record) without building it: the metadata's members and the summary's
// own in one ascending order of keys, as the json::Object summary returns holds them.
void writeSummary(json::Writer& w, const store::Record& record) {
  const json::Object& meta = record.Doc->Metadata;
  const std::string file = names::PublishedPath(record.Name);
  OwnMember own[5];
  const std::size_t owned = ownMembers(record, file, own);
  w.BeginObject();
  std::size_t k = 0;
  for (auto it = meta.begin(); it != meta.end() || k < owned;) {
    if (k < owned && (it == meta.end() || own[k].key <= std::string_view(it->first))) {
      if (it != meta.end() && own[k].key == std::string_view(it->first)) ++it;
      w.Key(own[k].key).String(own[k].value);
      ++k;
    } else {
      w.Key(it->first).Write(it->second);
      ++it;
    }
  }
  w.EndObject();
}

// The answer of /api/papers and /api/search, as sent (json::Answer of its value).
Result<std::string> listPapers(const Services& s, const std::vector<store::Record>& records,
                               const http::Request& r) {
  const bool search = r.path == "/api/search";
  Result<QueryParams> params = search ? query(r, {"type", "cadence", "subject", "q"})
                                      : query(r, {"type", "cadence", "subject"});
  if (!params.ok()) return params.status();
  auto param = [&params](std::string_view name) -> const std::string* {
    auto it = params->find(name);
    return it == params->end() ? nullptr : &it->second;
  };
  const std::string* type = param("type");
  const std::string* cadence = param("cadence");
  const std::string* subject = param("subject");
  const std::string* q = param("q");
  if ((type != nullptr && !oneOf(*type, {"paper", "textbook", "newsletter"})) ||
      (cadence != nullptr && !oneOf(*cadence, {"daily", "weekly"})) ||
      (subject != nullptr && !validSubject(*subject)) || (search && (q == nullptr || q->empty()))) {
    return Status::InvalidArgument("Invalid search or filter");
  }
  const std::string wanted_subject =
      subject != nullptr ? std::string(unicode::TrimSpace(*subject)) : std::string();
  const std::string needle = q != nullptr ? unicode::ToLower(*q) : std::string();

  // The envelope's members and the list, in ascending order of keys.
  json::Writer w;
  w.BeginObject();
  const json::Object members = envelope();
  const std::string_view list = search ? "matches" : "papers";
  auto next = members.begin();
  for (; next != members.end() && std::string_view(next->first) < list; ++next) {
    w.Key(next->first).Write(next->second);
  }
  w.Key(list).BeginArray();
  const std::vector<char> hits =
      search ? s.server.SearchTextCache().ContainsEach(records, needle) : std::vector<char>();
  for (std::size_t i = 0; i < records.size(); ++i) {
    const store::Record& record = records[i];
    if (search && !hits[i]) continue;
    const json::Object& meta = record.Doc->Metadata;
    if (type != nullptr) {
      const json::Value* v = member(meta, "type");
      if (v == nullptr || !v->is_string() || v->as_string() != *type) continue;
    }
    if (cadence != nullptr) {
      const json::Value* period = member(meta, "period");
      const json::Value* c = period != nullptr ? period->Find("cadence") : nullptr;
      if (c == nullptr || !c->is_string() || c->as_string() != *cadence) continue;
    }
    // A subject that is not a string reads as "", which no valid filter value is.
    if (subject != nullptr && subjectText(meta) != wanted_subject) continue;
    writeSummary(w, record);
  }
  w.EndArray();
  for (; next != members.end(); ++next) w.Key(next->first).Write(next->second);
  w.EndObject();
  CRV_ASSIGN_OR_RETURN(std::string text, std::move(w).Finish());
  text.push_back('\n');
  return text;
}

// The answer of /api/papers/<name>/backlinks.
Result<json::Value> backlinks(const std::vector<store::Record>& records, const http::Request& r) {
  Result<QueryParams> params = query(r, {"strength"});
  if (!params.ok()) return params.status();
  auto given = params->find("strength");
  const std::string* strength = given == params->end() ? nullptr : &given->second;
  if (strength != nullptr && !oneOf(*strength, {"strong", "medium", "weak"})) {
    return Status::InvalidArgument("Invalid citation strength");
  }
  std::string_view path = r.path;
  std::string_view name = path.substr(std::string_view("/api/papers/").size());
  // "/api/papers/backlinks" itself: the prefix and the suffix overlap, the name is empty.
  name = name.size() >= std::string_view("/backlinks").size()
             ? name.substr(0, name.size() - std::string_view("/backlinks").size())
             : std::string_view();
  const std::string target = names::PublishedPath(name);

  auto cited = std::find_if(records.begin(), records.end(),
                            [name](const store::Record& rec) { return rec.Name == name; });
  if (name.empty() || cited == records.end()) return Status::NotFound("Paper not found");
  const std::string target_title = titleOf(*cited);

  struct Citation {
    const store::Record* source;
    const paper::Reference* ref;
    std::string source_path;
  };
  std::vector<Citation> citations;
  for (const store::Record& record : records) {
    for (const paper::Reference& ref : record.Doc->References) {
      if (ref.Kind != "paper" || ref.Target != target) continue;
      if (strength != nullptr && ref.Strength != *strength) continue;
      citations.push_back(Citation{&record, &ref, names::PublishedPath(record.Name)});
    }
  }
  std::stable_sort(citations.begin(), citations.end(), [](const Citation& a, const Citation& b) {
    int ra = strengthRank(a.ref->Strength), rb = strengthRank(b.ref->Strength);
    if (ra != rb) return ra < rb;
    if (a.source_path == b.source_path) return a.ref->Section < b.ref->Section;
    return a.source_path < b.source_path;
  });

  json::Array list;
  list.reserve(citations.size());
  for (const Citation& c : citations) {
    list.emplace_back(json::Object{
        {"source", json::Value(c.source_path)},
        {"target", json::Value(c.ref->Target)},
        {"strength", json::Value(c.ref->Strength)},
        {"fragment", json::Value(c.ref->Fragment)},
        {"label", json::Value(c.ref->Label)},
        {"kind", json::Value("paper")},
        {"section", json::Value(c.ref->Section)},
        {"source_title", json::Value(titleOf(*c.source))},
        {"target_title", json::Value(target_title)},
    });
  }
  json::Object answer = envelope();
  answer.emplace("file", json::Value(target));
  answer.emplace("citations", json::Value(std::move(list)));
  return json::Value(std::move(answer));
}

// Answers a list route: 200 with the answer text `make` gives, kept for the corpus it came from
// so that a request for the same path and query on a corpus with the same digest is
// answered with it again; an error as responseError does.
template <typename Make>
void listAnswer(const Services& s, const std::shared_ptr<const store::Corpus>& corpus,
                http::ResponseWriter& w, const http::Request& r, Make make) {
  const std::string key = r.path + "?" + r.raw_query;
  if (std::shared_ptr<const std::string> kept = s.server.AnswerCache().Find(corpus, key)) {
    return jsonText(w, 200, *kept);
  }
  Result<std::string> text = make();
  if (!text.ok()) return responseError(w, text.status());
  auto answer = std::make_shared<const std::string>(std::move(*text));
  s.server.AnswerCache().Keep(corpus, key, answer);
  jsonText(w, 200, *answer);
}

// "/" and "/api/subjects": the subjects of all papers in byte order, with their counts.
void subjects(const Services& s, const std::vector<store::Record>& records, http::ResponseWriter& w,
              const http::Request& r) {
  Result<QueryParams> params = query(r);
  if (!params.ok()) return responseError(w, params.status());
  std::map<std::string, int64_t> counts;
  for (const store::Record& record : records) ++counts[subjectOf(record)];
  if (r.path == "/") return homePage(s, counts, w, r);
  json::Array list;
  for (const auto& [subject, count] : counts) {
    list.emplace_back(
        json::Object{{"subject", json::Value(subject)}, {"count", json::Value(count)}});
  }
  json::Object answer = envelope();
  answer.emplace("subjects", json::Value(std::move(list)));
  jsonResponse(w, 200, json::Value(std::move(answer)));
}

}  // namespace

json::Object summary(const store::Record& record) {
  json::Object entry = record.Doc->Metadata;
  const std::string file = names::PublishedPath(record.Name);
  OwnMember own[5];
  const std::size_t owned = ownMembers(record, file, own);
  for (std::size_t k = 0; k < owned; ++k) {
    entry[std::string(own[k].key)] = json::Value(std::string(own[k].value));
  }
  return entry;
}

std::string titleOf(const store::Record& record) {
  auto it = record.Doc->Metadata.find("title");
  return it == record.Doc->Metadata.end() ? std::string() : std::string(it->second.StringOr());
}

std::string subjectOf(const store::Record& record) {
  return std::string(subjectText(record.Doc->Metadata));
}

bool validSubject(std::string_view text) {
  std::string_view s = unicode::TrimSpace(text);
  size_t count = unicode::CountCodePoints(s);
  if (count == 0 || count > 80) return false;
  if (s == "." || s == ".." || s.find('/') != std::string_view::npos ||
      s.find('\\') != std::string_view::npos) {
    return false;
  }
  while (!s.empty()) {
    // A malformed byte reads as U+FFFD, which is not of category C: such a filter passes
    // and simply matches no paper.
    unicode::Decoded d = unicode::DecodeFirst(s);
    if (unicode::IsOther(d.code_point)) return false;
    s.remove_prefix(static_cast<size_t>(d.length));
  }
  return true;
}

void serveGet(const Services& s, http::ResponseWriter& w, http::Request& r) {
  const std::string_view path = r.path;
  if (path.starts_with("/api/publications/")) return publicationStatus(s, w, r);
  if (path.starts_with("/raw/")) return download(s, w, r);

  Result<std::shared_ptr<const store::Corpus>> corpus = s.store.Read();
  if (!corpus.ok()) return responseError(w, corpus.status());
  const std::vector<store::Record>& records = (*corpus)->records;
  if (path == "/api/papers" || path == "/api/search") {
    return listAnswer(s, *corpus, w, r, [&] { return listPapers(s, records, r); });
  }
  if (path.starts_with("/api/papers/") && path.ends_with("/backlinks")) {
    return listAnswer(s, *corpus, w, r, [&]() -> Result<std::string> {
      CRV_ASSIGN_OR_RETURN(json::Value answer, backlinks(records, r));
      return json::Answer(answer);
    });
  }
  if (path == "/" || path == "/api/subjects") return subjects(s, records, w, r);
  if (path.starts_with("/subjects/")) return subjectPage(s, records, w, r);
  publishedFile(s, **corpus, w, r);
}

}  // namespace crv::server
