/*
 * Tests ParseServerUrl against a table of accepted origins and a list of refused URLs, without
 * opening a connection.
 */
#include "cmd/crv/http_client.h"

#include <gtest/gtest.h>

namespace crv::client {
namespace {

TEST(ParseServerUrlTest, TakesAnOriginOnly) {
  struct Case {
    std::string url;
    bool tls;
    std::string host;
    std::string port;
    std::string host_header;
  };
  // The rows cover a lone trailing slash, the default port of each scheme, and IPv6 hosts, whose
  // brackets are dropped from host but kept in host_header.
  const Case cases[] = {
      {"http://127.0.0.1:8080", false, "127.0.0.1", "8080", "127.0.0.1:8080"},
      {"http://127.0.0.1:8080/", false, "127.0.0.1", "8080", "127.0.0.1:8080"},
      {"https://kb.example", true, "kb.example", "443", "kb.example"},
      {"http://kb.example", false, "kb.example", "80", "kb.example"},
      {"https://[::1]:8443", true, "::1", "8443", "[::1]:8443"},
      {"https://[::1]", true, "::1", "443", "[::1]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    Result<Endpoint> ep = ParseServerUrl(c.url);
    ASSERT_TRUE(ep.ok()) << ep.message();
    EXPECT_EQ(ep->tls, c.tls);
    EXPECT_EQ(ep->host, c.host);
    EXPECT_EQ(ep->port, c.port);
    EXPECT_EQ(ep->host_header, c.host_header);
  }
  // Refused for the scheme, a path, user information, a query, a port that is not a number from 1
  // to 65535, a missing host or an unclosed bracket.
  for (const char* url :
       {"ftp://kb.example", "kb.example:8080", "http://kb.example/kb", "http://user@kb.example",
        "http://kb.example?x=1", "http://kb.example:0", "http://kb.example:65536",
        "http://kb.example:80a", "http://:8080", "http://[::1", "http://"}) {
    EXPECT_FALSE(ParseServerUrl(url).ok()) << url;
  }
}

}  // namespace
}  // namespace crv::client
