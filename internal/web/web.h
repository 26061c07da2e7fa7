// Web presentation: the page shell around every generated page, the header bar, the login
// page, the reading view of a published paper and the two static assets (stylesheet and
// browser script).
//
// UI holds the three assets (site.css, reader.js and the login.html template fragment),
// embedded in the program at build time; each may be replaced at start-up by a file of the
// same name in an assets directory. Two optional parts, also embedded, extend the stylesheet
// and the script when the UI is built with Options::reader_extras (see Asset). Everything
// here produces bytes only: status codes, headers and the per-response script nonce belong
// to the HTTP layer, which passes the nonce in.
//
// Thread-safety: a UI is immutable after New; Asset, Page, Login and Reading may run
// concurrently from any number of threads without locking. chrome and resourceTags are
// pure functions.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "internal/platform/status/status.h"

namespace crv::web {

class Template;  // the parsed login.html fragment (internal)

// The bytes of an asset and the Content-Type to serve them with.
struct AssetFile {
  std::string data;
  std::string content_type;
};

// How the UI is built.
struct Options {
  // Serve the optional parts after the base assets: /_assets/site.css becomes site.css, "\n"
  // and site_extras.css; /_assets/reader.js becomes reader.js, "\n" and reader_extras.js
  // (a script that works on the page as reader.js left it: the log-out button, the API's
  // facts on the home, subject and reading pages, the table of contents folding on narrow
  // screens). Off: the base assets alone, byte for byte. The pages themselves are the same
  // bytes either way.
  bool reader_extras = false;
};

class UI {
 public:
  // Builds the UI from the embedded assets, each replaced by `assets_dir`/<name> when that
  // file exists (empty `assets_dir`: no replacements). Only site.css, reader.js and
  // login.html can be replaced; with `options.reader_extras` the embedded extras are
  // appended to whichever site.css and reader.js are in use, replacements included. Errors,
  // all plain:
  //   "assets_dir must be a real directory, not a symlink"
  //   "invalid external web asset: <name>"   (a replacement that is not a bounded regular file)
  //   "invalid login.html template"          (the template does not parse)
  //   "invalid login.html template fields"   (it names a field other than Action)
  static Result<UI> New(std::string_view assets_dir, Options options = {});

  // A copy of "site.css" (text/css; charset=utf-8) or "reader.js" (text/javascript;
  // charset=utf-8), composed once by New as Options describes. Any other name, login.html
  // and the extras' own names included, fails with the "file does not exist" error:
  // Status::FromErrno(ENOENT), so IsNotFound() is true.
  Result<AssetFile> Asset(std::string_view name) const;

  // A complete HTML document: `title` is plain text (escaped here), `body` is HTML inserted
  // as it is, `nonce` is this response's script nonce (escaped here).
  std::string Page(std::string_view title, std::string_view body, std::string_view nonce) const;

  // The login page, its form posting to /login.
  std::string Login(std::string_view nonce) const;

  // The reading view of a published paper: the stored bytes `data` with the site's header
  // bar (naming the published file `paper`), stylesheet and script added, a Content-
  // Security-Policy meta of the head removed, a viewport meta added when missing and every
  // details element opened; everything else is copied byte for byte. A source without a
  // </head> end tag or a <body> start tag is shown inside Page instead, titled `paper`.
  // Never fails.
  std::string Reading(std::string_view data, std::string_view paper, std::string_view nonce) const;

 private:
  UI() = default;

  std::map<std::string, std::string, std::less<>> assets;  // site.css, reader.js, login.html
  std::shared_ptr<const Template> login;                   // parsed from assets["login.html"]
};

// The header bar. `paper` is the published file name of the paper being read (it adds a
// download link and fills data-paper), or empty outside the reading view.
std::string chrome(std::string_view paper);

// The tags that load the stylesheet and the script, the script bearing `nonce`.
std::string resourceTags(std::string_view nonce);

}  // namespace crv::web
