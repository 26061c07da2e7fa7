// Test papers in the house format, for the handler and end-to-end tests.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace crv::server::testing {

struct PaperFields {
  std::string title = "A paper";
  std::string subject = "数学";  // empty: no subject meta
  std::string type = "paper";
  std::string cadence = "";       // newsletters: "daily" or "weekly"
  std::string period_start = "";  // newsletters: YYYY-MM-DD
  std::string period_end = "";
  std::string abstract_html = "<p>Abstract text.</p>";
  std::string conclusion_html = "<p>Conclusion text.</p>";
  std::string argument_html = "<p>Argument text.</p>";
  std::string head_extra = "";  // e.g. a stylesheet link
  std::string review_result = "passed";
};

inline std::string meta(const std::string& name, const std::string& content) {
  return "<meta name=\"" + name + "\" content=\"" + content + "\">\n";
}

// A template v3 paper. Titles and subjects are written into markup as they are: callers
// pass escaped text where it needs escaping.
inline std::string paperHTML(const PaperFields& p) {
  std::string head =
      "<meta charset=\"utf-8\">\n" + meta("viewport", "width=device-width, initial-scale=1") +
      meta("crv-format", "3") + meta("crv-template", "3.0") + meta("crv-type", p.type);
  if (!p.subject.empty()) head += meta("crv-subject", p.subject);
  if (!p.cadence.empty()) {
    head += meta("crv-cadence", p.cadence) + meta("crv-period-start", p.period_start) +
            meta("crv-period-end", p.period_end);
  }
  return "<!DOCTYPE html>\n<html lang=\"zh-CN\">\n<head>\n" + head + "<title>" + p.title +
         "</title>\n" + p.head_extra +
         "</head>\n<body>\n<article>\n"
         "<section data-section=\"title\" id=\"title\">\n<h1>" +
         p.title +
         "</h1>\n<ul data-field=\"authors\"><li>Ann Lee</li></ul>\n</section>\n"
         "<section data-section=\"keywords\" id=\"keywords\">\n<h2>Keywords</h2>\n"
         "<ul><li>alpha</li></ul>\n</section>\n"
         "<section data-section=\"abstract\" id=\"abstract\">\n<h2>Abstract</h2>\n" +
         p.abstract_html +
         "\n</section>\n<section data-section=\"conclusion\" "
         "id=\"conclusion\">\n<h2>Conclusion</h2>\n" +
         p.conclusion_html +
         "\n</section>\n<section data-section=\"argument\" id=\"argument\">\n<h2>Argument</h2>\n" +
         p.argument_html +
         "\n</section>\n"
         "<section data-section=\"audit\" id=\"audit\">\n<h2>Audit</h2>\n"
         "<figure><dl data-field=\"review\"><dt>Reviewer</dt><dd data-field=\"reviewer\">Carol</dd>"
         "<dt>Result</dt><dd data-field=\"result\">" +
         p.review_result +
         "</dd><dt>Note</dt><dd data-field=\"note\">Fine.</dd></dl></figure>\n</section>\n"
         "</article>\n</body>\n</html>\n";
}

// A citation of the published paper `name` (without "/crv/").
inline std::string cite(const std::string& name, const std::string& sha256,
                        const std::string& strength, const std::string& label,
                        const std::string& fragment = "") {
  return "<a href=\"" + name + (fragment.empty() ? "" : "#" + fragment) + "\" data-cite=\"" +
         strength + "\" data-sha256=\"" + sha256 + "\">" + label + "</a>";
}

inline constexpr char kBoundary[] = "fixture-boundary";

// A multipart/form-data body (boundary kBoundary) of files: (field, file name, bytes).
struct FilePart {
  std::string field;
  std::string filename;
  std::string data;
};
inline std::string multipartBody(const std::vector<FilePart>& files) {
  std::string body;
  for (const FilePart& f : files) {
    body += std::string("--") + kBoundary + "\r\nContent-Disposition: form-data; name=\"" +
            f.field + "\"; filename=\"" + f.filename +
            "\"\r\nContent-Type: application/octet-stream\r\n\r\n" + f.data + "\r\n";
  }
  return body + "--" + kBoundary + "--\r\n";
}

}  // namespace crv::server::testing
