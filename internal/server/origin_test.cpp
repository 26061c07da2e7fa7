/*
 * Runs isHTTPOrigin over a table of origin strings, each paired with the verdict it must give: the
 * accepted rows cover an IPv4 address, a bracketed IPv6 literal, names, an optional port and a
 * lone trailing slash, and the others each break the expected form.
 */
#include "internal/server/origin.h"

#include <gtest/gtest.h>

namespace crv::server {
namespace {

TEST(IsHTTPOrigin, Table) {
  struct Case {
    const char* origin;
    bool ok;
  } cases[] = {
      {"http://127.0.0.1:8080", true},
      {"http://127.0.0.1:8080/", true},
      {"https://kb.example.org", true},
      {"https://kb.example.org:443/", true},
      {"http://[::1]:8080", true},
      {"http://localhost", true},
      {"http://127.0.0.1:8080/kb", false},  // a path
      {"http://127.0.0.1:8080//", false},
      {"http://127.0.0.1:8080?x=1", false},  // a query
      {"http://127.0.0.1:8080/?", false},
      {"http://127.0.0.1:8080#top", false},  // a fragment
      {"http://user@127.0.0.1:8080", false},
      {"http://user:pw@host", false},
      {"http://", false},  // no host
      {"http:///", false},
      {"http://:8080", false},
      {"ftp://127.0.0.1", false},
      {"HTTP://127.0.0.1", false},  // the scheme as written
      {"http://[]", false},
      {"http://h:123456", false},
      {"127.0.0.1:8080", false},
      {"http:127.0.0.1", false},
      {"", false},
      {"http://host:", false},
      {"http://host:80a", false},
      {"http://ho st", false},
      {"http://host\n", false},
      {"http://[::1", false},
      {"http://[zz]", false},
      {"http://[::1]x", false},
      {"http://bad%zzhost", false},
  };
  for (const Case& c : cases) {
    // A non-fatal expectation lets the remaining rows run after a mismatch, and the streamed
    // origin tells which row it was.
    EXPECT_EQ(isHTTPOrigin(c.origin), c.ok) << c.origin;
  }
}

}  // namespace
}  // namespace crv::server
