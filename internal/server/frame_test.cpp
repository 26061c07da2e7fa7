/*
 * Exercises the server's request path in-process: routing, authentication by token or cookie,
 * Origin rules, login and logout, assets, page policies and the mapping of errors to answers. The
 * fixture builds servers over a temporary directory; a test describes a request, serve turns it
 * into an http::Request through makeRequest, hands it to ServeHTTP and checks the common security
 * headers before the test looks at the rest. Some tests call authenticated, validToken or
 * cookieName directly. The tests at the end need no server and call responseError, httpStatusFor,
 * jsonResponse and query on their own.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "internal/platform/crypto/crypto.h"
#include "internal/platform/text/text.h"
#include "internal/server/server.h"
#include "internal/web/web.h"

namespace crv::server {
namespace {

// Mixes lower case, upper case, digits, "_" and "-", with a length inside the 32 to 256 that
// TokenShape accepts. It must stay defined above kBearer and kCookie, which are initialised from
// it in order of definition.
const std::string kToken = "abcdefghijklmnopqrstuvwxyzABCDEF0123456789_-";  // 44 characters
constexpr char kOrigin[] = "http://kb.test:8080";
constexpr char kBaseCSP[] =
    "default-src 'none'; frame-ancestors 'none'; base-uri 'none'; form-action 'self'";

constexpr char kBase64Url[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// The nonce of a page policy: the text between "'nonce-" and the next "'".
std::string nonceOf(const std::string& csp) {
  size_t start = csp.find("'nonce-");
  if (start == std::string::npos) return {};
  // Steps over the 7 characters of "'nonce-", so start is the first character of the nonce itself.
  start += 7;
  // In "'nonce-abc'" start is 7 and the closing quote is at 10, which gives "abc". Without a
  // closing quote the count becomes huge and substr stops at the end of the text.
  return csp.substr(start, csp.find('\'', start) - start);
}

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// Splits the target at the first "?": "/_assets/site.css?v=2" gives the path "/_assets/site.css"
// and the raw_query "v=2". The path is unescaped here and value() expects that to succeed, so
// malformed escapes belong in the query, which is passed on raw.
http::Request makeRequest(std::string method, std::string target, const HeaderList& headers = {},
                          std::string body = "") {
  http::Request r;
  r.method = std::move(method);
  r.target = target;
  size_t q = target.find('?');
  r.path = text::UnescapePath(target.substr(0, q)).value();
  if (q != std::string::npos) r.raw_query = target.substr(q + 1);
  // Add keeps repeated names, which the cases with two Origin, Authorization or Cookie headers
  // depend on.
  for (const auto& [name, value] : headers) r.headers.Add(name, value);
  // The size has to be taken before the move below gives the body away. An empty body leaves
  // content_length at its default.
  if (!body.empty()) r.content_length = body.size();
  r.body = http::BodyReader::FromString(std::move(body));
  return r;
}

// Returns the "error" member of a JSON body. When there is none, the result quotes the whole body,
// so a failed comparison shows what the server really answered.
std::string errorOf(const http::ResponseWriter& w) {
  Result<json::Value> v = json::Parse(w.body());
  if (!v.ok() || v->Find("error") == nullptr) return "<no error body: " + w.body() + ">";
  return v->Find("error")->as_string();
}

// Gives each test a fresh temporary directory and a default server, srv, with an http origin and
// the hash of kToken. Further servers come from build and stay owned by the fixture until the test
// ends.
class FrameTest : public ::testing::Test {
 protected:
  void SetUp() override { srv = build(kOrigin, crypto::Sha256Hex(kToken)); }
  void TearDown() override {
    // Closes the servers before the fixture's destructor deletes the directory that holds their
    // data.
    for (auto& s : servers) (void)s->Close();
  }

  // Only the hash of the token is handed to the server, never the token. The returned pointer
  // stays valid when servers grows, because the vector moves the unique_ptr and not the Server it
  // points to.
  Server* build(const std::string& origin, const std::string& hash, bool reader_extras = false) {
    // The current count names the directory: data0 for the server of SetUp, data1 for the next
    // one. Servers of one test therefore do not share stored data.
    std::string data = dir + "/data" + std::to_string(servers.size());
    auto s = Server::New("127.0.0.1:0", origin, data, hash, "", {}, 0, reader_extras);
    EXPECT_TRUE(s.ok()) << s.message();
    servers.push_back(std::move(s).value());
    return servers.back().get();
  }

  // Calls ServeHTTP directly, without a network connection. Since the header check sits here, each
  // request a test sends this way is also a test of the common headers, whatever its status.
  http::ResponseWriter serve(const Server* s, std::string method, std::string target,
                             const HeaderList& headers = {}, std::string body = "") {
    http::Request r = makeRequest(std::move(method), std::move(target), headers, std::move(body));
    http::ResponseWriter w;
    s->ServeHTTP(w, r);
    checkBaseHeaders(w);
    return w;
  }
  http::ResponseWriter serve(std::string method, std::string target, const HeaderList& headers = {},
                             std::string body = "") {
    return serve(srv, std::move(method), std::move(target), headers, std::move(body));
  }

  static void checkBaseHeaders(const http::ResponseWriter& w) {
    // An abandoned response is no finished answer, so there are no headers to hold it to;
    // RandomFailureAbandonsTheLoginPage comes through here.
    if (w.abandoned()) return;
    const http::Headers& h = w.sent_headers();
    // Comparing the whole list of values, not just the first, also fails when a header is sent
    // twice.
    EXPECT_EQ(h.Values("X-Content-Type-Options"), std::vector<std::string>{"nosniff"});
    EXPECT_EQ(h.Values("Referrer-Policy"), std::vector<std::string>{"same-origin"});
    EXPECT_EQ(h.Values("Cache-Control"), std::vector<std::string>{"no-store"});
    EXPECT_EQ(h.Count("Content-Security-Policy"), 1u);
    EXPECT_EQ(h.Values("Cross-Origin-Opener-Policy"), std::vector<std::string>{"same-origin"});
    EXPECT_EQ(h.Values("Cross-Origin-Resource-Policy"), std::vector<std::string>{"same-origin"});
    // ASSERT leaves only this function, not the calling test. The order of the features and
    // further ones are left open; the three below must be present.
    ASSERT_EQ(h.Count("Permissions-Policy"), 1u);
    for (const char* feature : {"camera=()", "microphone=()", "geolocation=()"}) {
      EXPECT_NE(h.Get("Permissions-Policy").find(feature), std::string::npos) << feature;
    }
    if (h.Get("Content-Type").starts_with("text/html")) {
      std::string csp = h.Get("Content-Security-Policy");
      std::string nonce = nonceOf(csp);
      // At 6 bits a character, 32 base64url characters carry 192 bits. The size check is also what
      // catches a missing nonce, since the alphabet check below passes on an empty string.
      EXPECT_EQ(nonce.size(), 32u);
      EXPECT_EQ(nonce.find_first_not_of(kBase64Url), std::string::npos);
      // Rebuilds the complete policy around the nonce found, so an added, dropped or reordered
      // directive fails, not only a wrong nonce.
      EXPECT_EQ(csp, "default-src 'none'; script-src 'nonce-" + nonce +
                         "'; style-src 'self'; img-src 'self' data:; connect-src 'self'; "
                         "base-uri 'none'; form-action 'self'; frame-ancestors 'none'");
    } else {
      // Answers that are not HTML, such as JSON errors and assets, get the fixed policy, which has
      // no script source and no nonce.
      EXPECT_EQ(h.Get("Content-Security-Policy"), kBaseCSP);
    }
  }

  // mkdtemp replaces the X characters in place and creates the directory, so it needs a writable
  // buffer; tmpl.data() supplies one.
  std::string dir = [] {
    std::string tmpl = (std::filesystem::temp_directory_path() / "crv-frame-XXXXXX").string();
    return std::string(mkdtemp(tmpl.data()));
  }();
  std::vector<std::unique_ptr<Server>> servers;
  // Points to the first entry of servers, which owns it.
  Server* srv = nullptr;

 public:
  // The body runs before the members are destroyed, so the Server objects still exist here,
  // already closed by TearDown. With ec, a failed removal does not throw out of the destructor.
  ~FrameTest() override {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
};

const HeaderList kBearer = {{"Authorization", "Bearer " + kToken}};
const HeaderList kCookie = {{"Cookie", "crv_session=" + kToken}};

// Appends b to a copy of a and keeps duplicates, so with(kCookie, kCookie) really sends two Cookie
// headers.
HeaderList with(HeaderList a, const HeaderList& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// The rows pin which rule answers first. A bad path gives 400 even without a token, and only GET
// or HEAD of a page with an HTML Accept is redirected to the login; the API, /raw and POST get
// 401. A bearer POST to /api/publications may omit Origin, a cookie POST may not, and logout
// demands it of both. A foreign or repeated Origin is refused in any of these cases.
TEST_F(FrameTest, Routes) {
  struct Case {
    const char* name;
    std::string method, target;
    HeaderList headers;
    int status;
    std::string error;  // the error message; for 303 the Location
  } cases[] = {
      {"backslash", "GET", "/%5C", {}, 400, "Invalid path"},
      {"NUL", "GET", "/a%00b", kBearer, 400, "Invalid path"},
      {"NUL on login", "GET", "/login%00", {}, 400, "Invalid path"},
      {"asset query",
       "GET",
       "/_assets/site.css?v=2",
       {},
       400,
       "Unknown or duplicate query parameter"},
      {"login.html is no asset", "GET", "/_assets/login.html", {}, 404, "Asset not found"},
      {"empty asset name", "HEAD", "/_assets/", {}, 404, "Asset not found"},
      {"asset by POST", "POST", "/_assets/site.css", {}, 401, "Authentication required"},
      {"html navigation",
       "GET",
       "/",
       {{"Accept", "text/html,application/xhtml+xml"}},
       303,
       "/login"},
      {"html navigation by HEAD", "HEAD", "/subjects/x", {{"Accept", "text/html"}}, 303, "/login"},
      {"no Accept", "GET", "/", {}, 401, "Authentication required"},
      {"api with html Accept",
       "GET",
       "/api/papers",
       {{"Accept", "text/html"}},
       401,
       "Authentication required"},
      {"raw with html Accept",
       "GET",
       "/raw/x",
       {{"Accept", "text/html"}},
       401,
       "Authentication required"},
      {"POST with html Accept",
       "POST",
       "/",
       {{"Accept", "text/html"}},
       401,
       "Authentication required"},
      {"PUT without token", "PUT", "/api/papers", {}, 401, "Authentication required"},
      {"PUT", "PUT", "/api/papers", kBearer, 405,
       "Method not allowed; publications are append-only"},
      {"DELETE", "DELETE", "/", kCookie, 405, "Method not allowed; publications are append-only"},
      {"get", "GET", "/api/nowhere", kBearer, 404, "Endpoint not found"},
      {"GET of logout is a lookup", "GET", "/logout", kCookie, 404, "File not found"},
      // POST and the Origin rules.
      // A request that reaches post is answered by it: here, for its missing JSON body.
      {"bearer POST without Origin", "POST", "/api/publications", kBearer, 415,
       "Expected JSON object"},
      {"bearer POST with our Origin", "POST", "/api/publications",
       with(kBearer, {{"Origin", kOrigin}}), 415, "Expected JSON object"},
      {"foreign Origin", "POST", "/api/publications",
       with(kBearer, {{"Origin", "http://evil.test"}}), 403, "Origin not permitted"},
      {"Origin with a slash", "POST", "/api/publications",
       with(kBearer, {{"Origin", std::string(kOrigin) + "/"}}), 403, "Origin not permitted"},
      {"two Origins", "POST", "/api/publications",
       with(kBearer, {{"Origin", kOrigin}, {"Origin", kOrigin}}), 403, "Origin not permitted"},
      {"cookie POST without Origin", "POST", "/api/publications", kCookie, 403,
       "The configured Origin is required"},
      {"cookie POST with our Origin", "POST", "/api/publications",
       with(kCookie, {{"Origin", kOrigin}}), 415, "Expected JSON object"},
      {"logout by bearer without Origin", "POST", "/logout", kBearer, 403,
       "The configured Origin is required"},
      {"logout by cookie with foreign Origin", "POST", "/logout",
       with(kCookie, {{"Origin", "http://evil.test"}}), 403, "Origin not permitted"},
      {"logout", "POST", "/logout", with(kCookie, {{"Origin", kOrigin}}), 303, "/login"},
      {"logout by bearer", "POST", "/logout", with(kBearer, {{"Origin", kOrigin}}), 303, "/login"},
      // The login route.
      {"login query", "GET", "/login?next=/", {}, 400, "Unknown or duplicate query parameter"},
      {"login bad query", "GET", "/login?a;b", {}, 400, "Invalid query"},
      {"login bad escape", "GET", "/login?a=%zz", {}, 400, "Invalid query"},
      {"login by PUT", "PUT", "/login", kBearer, 405, "Method not allowed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    http::ResponseWriter w = serve(c.method, c.target, c.headers);
    EXPECT_EQ(w.status(), c.status);
    if (c.status == 303) {
      // In a 303 row the error field holds the expected Location.
      EXPECT_EQ(w.sent_headers().Get("Location"), c.error);
    } else {
      // The HEAD row for an empty asset name comes here too, so the writer is expected to hold the
      // JSON error for HEAD as well.
      EXPECT_EQ(errorOf(w), c.error);
      EXPECT_EQ(w.sent_headers().Get("Content-Type"), "application/json; charset=utf-8");
      EXPECT_EQ(w.body().back(), '\n');
    }
    // Holds for the 405 rows too: the refusal is carried by the status and the JSON error alone.
    EXPECT_FALSE(w.sent_headers().Has("Allow"));
  }
}

// A browser replaces a cookie only when name and path match the stored one, so Path=/ has to equal
// the path set at login. Max-Age=0 then makes it drop the cookie.
TEST_F(FrameTest, LogoutClearsTheCookie) {
  http::ResponseWriter w = serve("POST", "/logout", with(kCookie, {{"Origin", kOrigin}}));
  EXPECT_EQ(w.sent_headers().Values("Set-Cookie"),
            std::vector<std::string>{"crv_session=; Path=/; Max-Age=0; HttpOnly; SameSite=Strict"});
}

// The requests carry no token: assets are public, as the login page needs them before a session
// exists.
TEST_F(FrameTest, Assets) {
  http::ResponseWriter get = serve("GET", "/_assets/site.css");
  EXPECT_EQ(get.status(), 200);
  EXPECT_EQ(get.sent_headers().Get("Content-Type"), "text/css; charset=utf-8");
  EXPECT_FALSE(get.body().empty());

  http::ResponseWriter head = serve("HEAD", "/_assets/site.css");
  EXPECT_EQ(head.status(), 200);
  EXPECT_EQ(head.sent_headers().Get("Content-Type"), "text/css; charset=utf-8");
  // HEAD has to announce the length GET would send, although its own body is empty.
  EXPECT_EQ(head.sent_headers().Get("Content-Length"), std::to_string(get.body().size()));
  EXPECT_EQ(head.body(), "");

  http::ResponseWriter js = serve("GET", "/_assets/reader.js");
  EXPECT_EQ(js.status(), 200);
  EXPECT_EQ(js.sent_headers().Get("Content-Type"), "text/javascript; charset=utf-8");
}

// Composes both variants with web::UI, independently of the servers, and compares bytes. The
// default server is asked while the extras server exists, so a setting leaking from one to the
// other would show.
TEST_F(FrameTest, ReaderExtrasChangeOnlyTheServedAssets) {
  Server* extras = build(kOrigin, crypto::Sha256Hex(kToken), true);
  EXPECT_FALSE(srv->Configuration().ReaderExtras);
  EXPECT_TRUE(extras->Configuration().ReaderExtras);
  Result<web::UI> plain = web::UI::New("");
  Result<web::UI> composed = web::UI::New("", web::Options{.reader_extras = true});
  // Both results are dereferenced in the loop, so a failure must end the test here.
  ASSERT_TRUE(plain.ok() && composed.ok());
  for (const char* name : {"site.css", "reader.js"}) {
    SCOPED_TRACE(name);
    const std::string path = std::string("/_assets/") + name;
    EXPECT_EQ(serve("GET", path).body(), plain->Asset(name)->data);
    http::ResponseWriter get = serve(extras, "GET", path);
    EXPECT_EQ(get.status(), 200);
    EXPECT_EQ(get.body(), composed->Asset(name)->data);
    // Guards against a vacuous pass: if the option had no effect, the comparison with composed
    // would still succeed.
    EXPECT_NE(get.body(), plain->Asset(name)->data);
    http::ResponseWriter head = serve(extras, "HEAD", path);
    EXPECT_EQ(head.sent_headers().Get("Content-Length"), std::to_string(get.body().size()));
  }
  // The extras' own files are not assets of their own.
  EXPECT_EQ(serve(extras, "GET", "/_assets/reader_extras.js").status(), 404);
  // The login page (public, so comparable without a session) loads the same two files.
  std::string page = serve(extras, "GET", "/login").body();
  EXPECT_NE(page.find("<link rel=\"stylesheet\" href=\"/_assets/site.css\"><script defer "
                      "src=\"/_assets/reader.js\""),
            std::string::npos);
}

// The Authorization value must split at white space, including U+00A0, into exactly two words: the
// scheme in any case, and the token. Once that header is present, even empty, it alone decides and
// a good cookie does not help. The session cookie has to occur exactly once over all Cookie
// headers, under its exact name.
TEST_F(FrameTest, Authentication) {
  struct Case {
    const char* name;
    HeaderList headers;
    bool ok;
  } cases[] = {
      {"bearer", kBearer, true},
      {"lower-case scheme", {{"Authorization", "bearer " + kToken}}, true},
      {"runs of white space", {{"Authorization", "BEARER \t " + kToken}}, true},
      {"no-break space separates", {{"Authorization", "Bearer\u00a0" + kToken}}, true},
      {"third word", {{"Authorization", "Bearer " + kToken + " x"}}, false},
      {"scheme only", {{"Authorization", "Bearer"}}, false},
      {"other scheme", {{"Authorization", "Basic " + kToken}}, false},
      {"token of 31 characters", {{"Authorization", "Bearer " + kToken.substr(0, 31)}}, false},
      {"wrong token", {{"Authorization", "Bearer " + std::string(44, 'x')}}, false},
      {"two headers", with(kBearer, kBearer), false},
      {"empty header beats a good cookie", with({{"Authorization", ""}}, kCookie), false},
      {"wrong header beats a good cookie", with({{"Authorization", "Basic x"}}, kCookie), false},
      {"cookie", kCookie, true},
      {"quoted cookie", {{"Cookie", "crv_session=\"" + kToken + "\""}}, true},
      {"cookie among others", {{"Cookie", "a=1; crv_session=" + kToken + "; b=2"}}, true},
      {"two cookies in one header",
       {{"Cookie", "crv_session=" + kToken + "; crv_session=" + kToken}},
       false},
      {"two cookies in two headers", with(kCookie, kCookie), false},
      {"secure cookie name on http", {{"Cookie", "__Host-crv_session=" + kToken}}, false},
      {"cookie name differs in case", {{"Cookie", "CRV_SESSION=" + kToken}}, false},
      {"nothing", {}, false},
  };
  for (const Case& c : cases) {
    http::Request r = makeRequest("GET", "/", c.headers);
    // Asks authenticated directly, so the result does not depend on routing or on what the home
    // page answers.
    EXPECT_EQ(srv->authenticated(r), c.ok) << c.name;
  }
}

// The scheme of the configured origin selects the cookie. Browsers accept a name starting with
// "__Host-" only with Secure, Path=/ and no Domain, so the name and the attributes checked below
// belong together.
TEST_F(FrameTest, HttpsOriginUsesTheHostPrefixedSecureCookie) {
  Server* secure = build("https://kb.test", crypto::Sha256Hex(kToken));
  EXPECT_TRUE(secure->secureCookie());
  EXPECT_EQ(secure->cookieName(), "__Host-crv_session");
  EXPECT_TRUE(
      secure->authenticated(makeRequest("GET", "/", {{"Cookie", "__Host-crv_session=" + kToken}})));
  // The token is right but sits under the plain name, which an https server does not accept.
  // Authentication has the opposite case for http.
  EXPECT_FALSE(secure->authenticated(makeRequest("GET", "/", kCookie)));

  http::ResponseWriter w =
      serve(secure, "POST", "/login",
            {{"Origin", "https://kb.test"}, {"Content-Type", "application/x-www-form-urlencoded"}},
            "token=" + kToken);
  // Max-Age=604800 is 7 * 24 * 3600 seconds, one week.
  EXPECT_EQ(w.status(), 303);
  EXPECT_EQ(
      w.sent_headers().Values("Set-Cookie"),
      std::vector<std::string>{"__Host-crv_session=" + kToken +
                               "; Path=/; Max-Age=604800; HttpOnly; Secure; SameSite=Strict"});
  EXPECT_FALSE(srv->secureCookie());
}

// Accepted are 32 to 256 characters of the base64url alphabet. Rows at 31 and 257 sit just outside
// the limits; the rows ending in ".", "=" or a two-byte character have a permitted length, so only
// the alphabet can refuse them.
TEST_F(FrameTest, TokenShape) {
  // The configured hash matches each text, so only the shape decides.
  struct Case {
    std::string token;
    bool ok;
  } cases[] = {
      {std::string(32, 'a'), true},
      {std::string(256, 'Z'), true},
      {"-_09azAZ" + std::string(24, 'q'), true},
      {std::string(31, 'a'), false},
      {std::string(257, 'a'), false},
      {std::string(40, 'a') + ".", false},
      {std::string(40, 'a') + "=", false},
      {std::string(40, 'a') + "\xc3\xa9", false},
  };
  for (const Case& c : cases) {
    // A server knows one hash, so each row needs a server of its own.
    Server* s = build(kOrigin, crypto::Sha256Hex(c.token));
    EXPECT_EQ(s->validToken(c.token), c.ok) << c.token;
  }
  // The reverse case: still 44 permitted characters, but the hash does not match.
  EXPECT_FALSE(srv->validToken(kToken.substr(1) + "x"));
}

// Three kinds of refusal are kept apart: 400 for a body that is too long or cannot be parsed, 401
// for a parsed form that is not exactly one right token field, and 403 or 415 for the headers.
// Size is pinned from both sides: good has 50 bytes, so 4045 more after "&" make 4096, which is
// still parsed and gets 401, while 5000 bytes get 400.
TEST_F(FrameTest, LoginForm) {
  // form[1] is used below as the content type alone, so the order of these two entries matters.
  const HeaderList form = {{"Origin", kOrigin},
                           {"Content-Type", "application/x-www-form-urlencoded; charset=UTF-8"}};
  const std::string good = "token=" + kToken;
  struct Case {
    const char* name;
    HeaderList headers;
    std::string body;
    int status;
    // Unlike in Routes, a foreign or doubled Origin gets the same sentence here as a missing one.
    std::string error;
  } cases[] = {
      {"good", form, good, 303, ""},
      {"no charset",
       {{"Origin", kOrigin}, {"Content-Type", "application/x-www-form-urlencoded"}},
       good,
       303,
       ""},
      {"second field", form, good + "&next=/", 401, "Invalid token"},
      {"token twice", form, good + "&" + good, 401, "Invalid token"},
      {"wrong token", form, "token=" + std::string(44, 'x'), 401, "Invalid token"},
      {"empty token", form, "token=", 401, "Invalid token"},
      {"other name", form, "Token=" + kToken, 401, "Invalid token"},
      {"empty body", form, "", 401, "Invalid token"},
      {"5000 bytes", form, good + "&pad=" + std::string(5000 - good.size() - 5, 'p'), 400,
       "Invalid form"},
      {"exactly 4096 bytes", form, good + "&" + std::string(4096 - good.size() - 1, 'p'), 401,
       "Invalid token"},
      {"bad escape", form, "token=%zz", 400, "Invalid form"},
      {"semicolon", form, good + ";x", 400, "Invalid form"},
      {"multipart",
       {{"Origin", kOrigin}, {"Content-Type", "multipart/form-data; boundary=x"}},
       good,
       415,
       "Form content required"},
      {"no content type", {{"Origin", kOrigin}}, good, 415, "Form content required"},
      {"no Origin",
       {{"Content-Type", "application/x-www-form-urlencoded"}},
       good,
       403,
       "The configured Origin is required"},
      {"foreign Origin", with({{"Origin", "http://evil.test"}}, {form[1]}), good, 403,
       "The configured Origin is required"},
      {"two Origins", with(form, {{"Origin", kOrigin}}), good, 403,
       "The configured Origin is required"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    http::ResponseWriter w = serve("POST", "/login", c.headers, c.body);
    EXPECT_EQ(w.status(), c.status);
    if (c.status == 303) {
      EXPECT_EQ(w.sent_headers().Get("Location"), "/");
      EXPECT_EQ(w.sent_headers().Values("Set-Cookie"),
                std::vector<std::string>{"crv_session=" + kToken +
                                         "; Path=/; Max-Age=604800; HttpOnly; SameSite=Strict"});
    } else {
      EXPECT_EQ(errorOf(w), c.error);
      // A refused login must not hand out a session cookie.
      EXPECT_FALSE(w.sent_headers().Has("Set-Cookie"));
    }
  }
}

// Each answer must carry a nonce of its own, HEAD included, because a repeated nonce could be
// predicted by injected script.
TEST_F(FrameTest, LoginPageHasAFreshNonce) {
  std::vector<std::string> nonces;
  for (const char* method : {"GET", "GET", "HEAD"}) {
    http::ResponseWriter w = serve(method, "/login", kBearer);  // logged in or not
    ASSERT_EQ(w.status(), 200);
    EXPECT_EQ(w.sent_headers().Get("Content-Type"), "text/html; charset=utf-8");
    std::string nonce = nonceOf(w.sent_headers().Get("Content-Security-Policy"));
    // ASSERT here and on the status ensures that nonces has three entries when it is indexed after
    // the loop.
    ASSERT_FALSE(nonce.empty());
    nonces.push_back(nonce);
    if (std::string(method) == "HEAD") {
      EXPECT_EQ(w.body(), "");
      EXPECT_NE(w.sent_headers().Get("Content-Length"), "");
    } else {
      // The nonce of the header has to appear in the page too, otherwise the browser would block
      // the page's scripts.
      EXPECT_NE(w.body().find(nonce), std::string::npos) << "page lacks its nonce";
    }
  }
  EXPECT_NE(nonces[0], nonces[1]);
  EXPECT_NE(nonces[1], nonces[2]);
}

// Without random bytes there is no nonce, and the page is abandoned rather than sent with a weak
// or missing one.
TEST_F(FrameTest, RandomFailureAbandonsTheLoginPage) {
  crypto::SetRandomFailureForTesting(true);
  http::ResponseWriter w = serve("GET", "/login");
  Result<std::string> nonce = randomNonce();
  // Switched back before the results are checked, so that the last request finds working
  // randomness again.
  crypto::SetRandomFailureForTesting(false);
  EXPECT_TRUE(w.abandoned());
  EXPECT_EQ(nonce.message(), "cannot generate security nonce");
  // The server goes on answering.
  EXPECT_EQ(serve("GET", "/login").status(), 200);
}

// Errors the client can act on keep their code and sentence. Storage and unknown errors become 503
// with one fixed sentence, so details such as a file path stay out of the answer.
TEST(ResponseError, StatusMapping) {
  struct Case {
    Status error;
    int status;
    std::string message;
  } cases[] = {
      {Status::Conflict("Publication already committed"), 409, "Publication already committed"},
      {Status::InvalidArgument("Invalid query"), 400, "Invalid query"},
      {Status::FromErrno(EACCES, "open /srv/secret/path"), 503,
       "Storage unavailable; inspect publication status before retrying"},
      {Status::Error("invalid receipt"), 503,
       "Storage unavailable; inspect publication status before retrying"},
  };
  for (const Case& c : cases) {
    http::ResponseWriter w;
    responseError(w, c.error);
    EXPECT_EQ(w.status(), c.status);
    EXPECT_EQ(errorOf(w), c.message);
    EXPECT_EQ(w.body().find("/srv/secret"), std::string::npos);
  }
}

TEST(ResponseError, EveryCodeHasOneStatus) {
  const struct {
    StatusCode code;
    int status;  // 0: answered as a storage failure
  } cases[] = {
      {StatusCode::kOk, 0},
      {StatusCode::kUnknown, 0},
      {StatusCode::kInvalidArgument, 400},
      {StatusCode::kNotFound, 404},
      {StatusCode::kConflict, 409},
      {StatusCode::kTooLarge, 413},
      {StatusCode::kUnsupportedMediaType, 415},
      {StatusCode::kRefused, 0},
      {StatusCode::kInternal, 0},
      {StatusCode::kUnavailable, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(StatusCodeName(c.code));
    EXPECT_EQ(httpStatusFor(c.code), c.status);
    // kOk is no error to answer, so only its mapping is checked.
    if (c.code == StatusCode::kOk) continue;
    http::ResponseWriter w;
    responseError(w, Status::WithCode(c.code, "Some sentence"));
    // A mapping of 0 means there is no status of its own, and responseError turns it into 503 with
    // the fixed sentence in place of "Some sentence".
    EXPECT_EQ(w.status(), c.status != 0 ? c.status : 503);
    EXPECT_EQ(errorOf(w), c.status != 0 ? "Some sentence"
                                        : "Storage unavailable; inspect publication status "
                                          "before retrying");
  }
}

TEST(JsonResponse, CompactWithNewline) {
  http::ResponseWriter w;
  jsonResponse(w, 201, json::Value(json::Object{{"b", json::Value("<&>")}, {"a", json::Value(1)}}));
  EXPECT_EQ(w.status(), 201);
  EXPECT_EQ(w.sent_headers().Get("Content-Type"), "application/json; charset=utf-8");
  EXPECT_EQ(w.body(), "{\"a\":1,\"b\":\"\\u003c\\u0026\\u003e\"}\n");
}

// In "q=a+b%21&&limit=2" the "+" becomes a space, %21 becomes "!" and the empty piece between the
// two "&" is skipped. A name without "=" counts as an empty value. Semicolons and broken escapes
// are "Invalid query"; a repeated name or one not permitted has its own message.
TEST(Query, Table) {
  struct Case {
    std::string raw;
    // The views refer to an array that lives as long as cases, because the list is initialised in
    // place there; a copied Case must not outlive it.
    std::initializer_list<std::string_view> permitted;
    std::string error;  // empty: accepted
    QueryParams want;
  } cases[] = {
      {"", {}, "", {}},
      {"q=", {"q"}, "", {{"q", ""}}},
      {"q", {"q"}, "", {{"q", ""}}},
      {"q=a+b%21&&limit=2", {"q", "limit"}, "", {{"q", "a b!"}, {"limit", "2"}}},
      {"q=1&q=2", {"q"}, "Unknown or duplicate query parameter", {}},
      {"x=1", {"q"}, "Unknown or duplicate query parameter", {}},
      {"v=2", {}, "Unknown or duplicate query parameter", {}},
      {"q=1;x=2", {"q", "x"}, "Invalid query", {}},
      {"q=%4", {"q"}, "Invalid query", {}},
      {"q=%zz", {"q"}, "Invalid query", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.raw);
    http::Request r = makeRequest("GET", "/x?" + c.raw);
    Result<QueryParams> got = query(r, c.permitted);
    if (!c.error.empty()) {
      EXPECT_EQ(got.status(), Status::InvalidArgument(c.error));
      // A refused query has no value, so the dereference below must not be reached.
      continue;
    }
    ASSERT_TRUE(got.ok()) << got.message();
    EXPECT_EQ(*got, c.want);
  }
}

}  // namespace
}  // namespace crv::server
