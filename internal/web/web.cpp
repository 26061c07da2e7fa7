/*
 * Gathers the web assets once and then builds HTML pages from them by appending strings. New picks
 * embedded or replacement bytes for each asset, adds the optional parts, then parses the login
 * template and tries it out, so a bad file stops construction instead of a later request. Page is
 * the shell that places resourceTags in the head and chrome at the top of the body; Login passes
 * its executed fragment through it. The const methods only read what New stored.
 */
#include "internal/web/web.h"

#include <sys/stat.h>

#include <cerrno>
#include <utility>

#include "internal/platform/text/text.h"
#include "internal/web/embedded.h"
#include "internal/web/override.h"
#include "internal/web/template.h"

namespace crv::web {

Result<UI> UI::New(std::string_view assets_dir, Options options) {
  UI ui;
  const std::string dir(assets_dir);
  if (!dir.empty()) {
    struct stat st;
    if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
      return Status::Error("assets_dir must be a real directory, not a symlink");
    }
  }
  for (const char* name : {"site.css", "reader.js", "login.html"}) {
    Result<std::string_view> embedded = embeddedAsset(name);
    if (!embedded.ok()) return embedded.status();
    std::string bytes(*embedded);
    if (!dir.empty()) {
      const std::string path = dir.back() == '/' ? dir + name : dir + "/" + name;
      // The embedded bytes stay in use only when the file is absent. Any other failure ends New,
      // so an unusable replacement is reported instead of being silently ignored.
      Result<std::string> replacement = readOverride(path);
      if (replacement.ok()) {
        bytes = std::move(*replacement);
      } else if (!replacement.status().IsNotFound()) {
        return Status::Error(std::string("invalid external web asset: ") + name);
      }
    }
    ui.assets.emplace(name, std::move(bytes));
  }
  // This has to follow the loop, so that the extras land behind replacements too. The newline
  // keeps the two parts apart: without it, a script ending in a // comment with no final line
  // break would swallow the first line of the extras.
  if (options.reader_extras) {
    for (auto [base, extras] :
         {std::pair{"site.css", "site_extras.css"}, std::pair{"reader.js", "reader_extras.js"}}) {
      Result<std::string_view> embedded = embeddedAsset(extras);
      if (!embedded.ok()) return embedded.status();
      std::string& bytes = ui.assets.at(base);
      bytes.push_back('\n');
      bytes.append(*embedded);
    }
  }

  Result<Template> login = Template::Parse(ui.assets.at("login.html"));
  if (!login.ok()) return Status::Error("invalid login.html template");
  // A trial run finds fields the login data does not have.
  std::string discard;
  // An empty value will do, since only the field names are being tested.
  if (!login->Execute(TemplateData{{"Action", ""}}, &discard).ok()) {
    return Status::Error("invalid login.html template fields");
  }
  // Copies of a UI share this one parsed template, while each has its own asset map.
  ui.login = std::make_shared<const Template>(std::move(*login));
  return ui;
}

Result<AssetFile> UI::Asset(std::string_view name) const {
  const char* content_type = nullptr;
  // Names are matched here before the map is searched because the map also holds login.html, which
  // must not be served.
  if (name == "site.css") {
    content_type = "text/css; charset=utf-8";
  } else if (name == "reader.js") {
    content_type = "text/javascript; charset=utf-8";
  } else {
    return Status::FromErrno(ENOENT);
  }
  auto it = assets.find(name);
  if (it == assets.end()) return Status::FromErrno(ENOENT);
  return AssetFile{it->second, content_type};
}

std::string UI::Page(std::string_view title, std::string_view body, std::string_view nonce) const {
  std::string out;
  out.reserve(body.size() + 1024);
  out.append(
      "<!doctype html><html lang=\"zh-CN\"><head><meta charset=\"utf-8\"><meta name=\"viewport\" "
      "content=\"width=device-width, initial-scale=1\"><title>");
  out.append(text::EscapeHTML(title));
  out.append("</title>");
  out.append(resourceTags(nonce));
  out.append("</head><body>");
  out.append(chrome(""));
  out.append("<main class=\"crv-site-main\">");
  // Goes in unescaped, so callers must escape any plain text they put into it.
  out.append(body);
  out.append("</main></body></html>");
  return out;
}

std::string UI::Login(std::string_view nonce) const {
  std::string body;
  if (login == nullptr || !login->Execute(TemplateData{{"Action", "/login"}}, &body).ok()) {
    // The fallback ignores body, which a failed Execute may have left half written.
    return Page("登录", "<p>登录模板不可用。</p>", nonce);
  }
  return Page("登录 · Corvanth", body, nonce);
}

std::string chrome(std::string_view paper) {
  std::string out = "<header id=\"crv-ui-header\" data-crv-ui data-paper=\"";
  out.append(text::EscapeHTML(paper));
  out.append(
      "\"><nav aria-label=\"网站导航\"><a class=\"crv-brand\" href=\"/\">Corvanth</a><a "
      "href=\"/\">首页</a>");
  if (!paper.empty()) {
    out.append("<a href=\"/raw/");
    // The order matters: "a b&c" first becomes "a%20b&c" as a path segment, then "a%20b&amp;c" for
    // the attribute.
    out.append(text::EscapeHTML(text::EscapePathSegment(paper)));
    out.append("\">下载原文</a>");
  }
  out.append(
      "<span class=\"crv-nav-controls\"><button id=\"crv-ui-theme\" type=\"button\" "
      "hidden>主题：自动</button>"
      "<button id=\"crv-ui-top\" type=\"button\" hidden>回到顶部</button></span></nav></header>");
  return out;
}

std::string resourceTags(std::string_view nonce) {
  std::string out =
      "<link rel=\"stylesheet\" href=\"/_assets/site.css\"><script defer "
      "src=\"/_assets/reader.js\" "
      "nonce=\"";
  out.append(text::EscapeHTML(nonce));
  out.append("\"></script>");
  return out;
}

}  // namespace crv::web
