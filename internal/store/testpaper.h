// Test helpers: valid template v3 papers, upload names, Beijing instants and a settable
// clock.
#pragma once

#include <chrono>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "internal/platform/timefmt/timefmt.h"
#include "internal/store/store.h"

namespace crv::store {

// The instant of a Beijing wall-clock time.
inline timefmt::Instant beijing(int y, unsigned m, unsigned d, int hh = 12, int mm = 0,
                                int ss = 0) {
  using namespace std::chrono;
  return timefmt::Instant(sys_days(year(y) / month(m) / day(d)) + hours(hh) + minutes(mm) +
                          seconds(ss) - hours(8));
}

// A clock the test moves by hand; the store reads it through a shared pointer.
struct TestClock {
  std::shared_ptr<timefmt::Instant> now = std::make_shared<timefmt::Instant>(beijing(2026, 1, 2));
  Clock fn() const {
    auto p = now;
    return [p] { return *p; };
  }
  void set(timefmt::Instant t) const { *now = t; }
};

// An <img> of a stored file, for the argument section.
inline std::string imgOf(const std::string& name, const std::string& sha256) {
  return "<p><img src=\"" + name + "\" alt=\"figure\" data-sha256=\"" + sha256 + "\"></p>";
}

// A citation of a stored paper.
inline std::string citeOf(const std::string& name, const std::string& sha256,
                          const std::string& fragment = "") {
  return "<p><a href=\"" + name + (fragment.empty() ? "" : "#" + fragment) +
         "\" data-cite=\"strong\" data-sha256=\"" + sha256 + "\">cited</a></p>";
}

// A stylesheet link for the head.
inline std::string styleOf(const std::string& name, const std::string& sha256) {
  return "<link rel=\"stylesheet\" href=\"" + name + "\" data-sha256=\"" + sha256 + "\">";
}

// A valid template v3 paper. `title` makes its bytes unique; `argument` is extra markup
// for the argument section; `head` extra markup for the head.
inline std::string paperHtml(const std::string& title, const std::string& argument = "",
                             const std::string& head = "", const std::string& review = "passed") {
  return "<!DOCTYPE html>\n<html lang=\"zh-CN\">\n<head>\n<meta charset=\"utf-8\">\n"
         "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
         "<meta name=\"crv-format\" content=\"3\">\n<meta name=\"crv-template\" content=\"3.0\">\n"
         "<meta name=\"crv-type\" content=\"paper\">\n"
         "<meta name=\"crv-subject\" content=\"凝聚态物理\">\n<title>" +
         title + "</title>\n" + head +
         "\n</head>\n<body>\n<article>\n"
         "<section data-section=\"title\" id=\"title\">\n<h1>" +
         title +
         "</h1>\n<ul data-field=\"authors\"><li>Ann Lee</li></ul>\n</section>\n"
         "<section data-section=\"keywords\" id=\"keywords\">\n<h2>Keywords</h2>\n"
         "<ul><li>alpha</li></ul>\n</section>\n"
         "<section data-section=\"abstract\" id=\"abstract\">\n<h2>Abstract</h2>\n"
         "<p id=\"result\">A result.</p>\n</section>\n"
         "<section data-section=\"conclusion\" id=\"conclusion\">\n<h2>Conclusion</h2>\n"
         "<p>It holds.</p>\n</section>\n"
         "<section data-section=\"argument\" id=\"argument\">\n<h2>Argument</h2>\n"
         "<p>Because.</p>\n" +
         argument +
         "\n</section>\n"
         "<section data-section=\"audit\" id=\"audit\">\n<h2>Audit</h2>\n"
         "<dl data-field=\"review\"><dt>Reviewer</dt><dd data-field=\"reviewer\">Carol</dd>"
         "<dt>Result</dt><dd data-field=\"result\">" +
         review +
         "</dd><dt>Note</dt><dd data-field=\"note\">Fine.</dd></dl>\n</section>\n"
         "</article>\n</body>\n</html>\n";
}

// An upload named by its own hash.
inline Upload uploadOf(const std::string& bytes, const std::string& ext) {
  return Upload{Hash(bytes) + ext, bytes};
}

inline std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

inline void writeFile(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

}  // namespace crv::store
