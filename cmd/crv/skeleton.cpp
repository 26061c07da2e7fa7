/*
 * Builds the HTML of a new paper in memory and hands it back as one string; nothing is written to
 * disk. The options are trimmed and checked first, then the head, the metadata and the placeholder
 * sections are appended in order. The finished text is run through paper::Parse before it is
 * returned, so the caller gets either a complete paper the format reads or an error worded for the
 * command line.
 */
#include "cmd/crv/skeleton.h"

#include "internal/paper/paper/paper.h"
#include "internal/platform/text/text.h"
#include "internal/platform/unicode/unicode.h"

namespace crv::client {

Result<std::string> Skeleton(const SkeletonOptions& options, timefmt::Instant now) {
  // The type is later put into a meta tag without escaping, which holds only because nothing but
  // these three words gets past this check.
  if (options.type != "paper" && options.type != "textbook" && options.type != "newsletter") {
    return Status::Error("--type must be paper, textbook or newsletter");
  }
  std::string title(unicode::TrimSpace(options.title));
  if (title.empty()) return Status::Error("the title must not be empty");
  if (title.find_first_of("\r\n") != std::string::npos) {
    return Status::Error("the title must be one line");
  }
  std::string subject(unicode::TrimSpace(options.subject));
  if (subject.empty()) return Status::Error("--subject must not be empty");
  std::string lang(unicode::TrimSpace(options.lang));
  if (lang.empty()) return Status::Error("--lang must not be empty");

  // Escaped once because the title appears twice, in the head and in the h1. The subject stays raw
  // so that the error below can quote it as typed.
  const std::string t = text::EscapeHTML(title);
  std::string out;
  out += "<!DOCTYPE html>\n";
  out += "<html lang=\"" + text::EscapeHTML(lang) + "\">\n";
  out += "<head>\n";
  out += "<meta charset=\"utf-8\">\n";
  out += "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n";
  out += "<meta name=\"crv-format\" content=\"3\">\n";
  out += "<meta name=\"crv-template\" content=\"3.0\">\n";
  out += "<meta name=\"crv-type\" content=\"" + options.type + "\">\n";
  out += "<meta name=\"crv-subject\" content=\"" + text::EscapeHTML(subject) + "\">\n";
  if (options.type == "newsletter") {
    // The week turns at midnight in Beijing, which is 16:00 UTC, so the date is taken there and
    // not in UTC.
    long long days = timefmt::DaysFromCivil(timefmt::BeijingDate(now));
    // The bracket is the number of days since Monday, and the + 7 keeps it from going negative
    // before 1970. Day 0 gives 3, a Thursday; 2026-12-16 is day 20803, 20803 % 7 is 6, (6 + 10) %
    // 7 is 2, so Monday is 2026-12-14.
    long long monday = days - ((days % 7 + 7 + 3) % 7);  // 1970-01-01 was a Thursday
    out += "<meta name=\"crv-cadence\" content=\"weekly\">\n";
    out += "<meta name=\"crv-period-start\" content=\"" +
           timefmt::IsoDate(timefmt::CivilFromDays(monday)) + "\">\n";
    // The end is the Sunday itself, not the day after. Adding to the day number carries over
    // months and years.
    out += "<meta name=\"crv-period-end\" content=\"" +
           timefmt::IsoDate(timefmt::CivilFromDays(monday + 6)) + "\">\n";
  }
  out += "<title>" + t + "</title>\n";
  out += "</head>\n<body>\n";
  out +=
      "<!-- crv rules prints the elements, attributes, citations and subjects a paper may use "
      "-->\n";
  out += "<article>\n";
  out += "<section data-section=\"title\" id=\"title\">\n<h1>" + t +
         "</h1>\n<ul data-field=\"authors\"><li>作者</li></ul>\n</section>\n";
  out +=
      "<section data-section=\"keywords\" id=\"keywords\">\n<h2>关键词</h2>\n"
      "<ul><li>关键词</li></ul>\n</section>\n";
  out +=
      "<section data-section=\"abstract\" id=\"abstract\">\n<h2>摘要</h2>\n"
      "<p>在此概述问题、方法与主要发现。</p>\n</section>\n";
  out +=
      "<section data-section=\"conclusion\" id=\"conclusion\">\n<h2>结论</h2>\n"
      "<p>在此写出结论。</p>\n</section>\n";
  out +=
      "<section data-section=\"argument\" id=\"argument\">\n<h2>论证</h2>\n"
      "<p>在此展开论证。图片、样式表和数据文件用相对路径链接即可，发布时会自动上传。</p>\n"
      "</section>\n";
  out +=
      "<section data-section=\"audit\" id=\"audit\">\n<h2>审核</h2>\n"
      "<p>在此记录审核情况。</p>\n"
      "<dl data-field=\"review\"><dt>审核人</dt><dd data-field=\"reviewer\">待定</dd>"
      "<dt>结论</dt><dd data-field=\"result\">pending</dd>"
      "<dt>说明</dt><dd data-field=\"note\">尚未审核</dd></dl>\n</section>\n";
  out += "</article>\n</body>\n</html>\n";
  // The paper must be one the format accepts, so options it refuses are refused here.
  Result<paper::Document> doc = paper::Parse(out);
  if (!doc.ok()) {
    const std::string& message = doc.message();
    // This depends on the wording of the parser's message; if that changes, the error falls
    // through to the general one below.
    if (message.starts_with("invalid subject")) {
      return Status::Error("--subject \"" + subject + "\" is refused by the paper format (" +
                           message +
                           "): a subject is 1 to 80 characters without \"/\", \"\\\" or control "
                           "characters, and not \".\" or \"..\"; see crv rules");
    }
    return Status::Error("the paper format refuses these options (" + message + "); see crv rules");
  }
  return out;
}

}  // namespace crv::client
