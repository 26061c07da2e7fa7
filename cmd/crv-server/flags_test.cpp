/*
 * Checks ParseFlags against a table of argument lists, and Usage for the text it must contain. A
 * row spells out only what differs from the default flags, and the loop compares every flag when
 * parsing succeeds. For errors only the kind and the presence of a message are checked, so the
 * wording can change freely.
 */
#include "cmd/crv-server/flags.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace crv::cmd {
namespace {

using Kind = ParseOutcome::Kind;

// The rows fill these members by position, so their order matters: listen stands last, and a row
// that sets it must spell out version as well. The defaults repeat those of Flags, which makes an
// omitted member mean "left untouched".
struct Case {
  std::vector<std::string> args;
  Kind kind;
  std::string config = "server.json";
  std::string init = "";
  std::string origin = "http://127.0.0.1:8080";
  bool version = false;
  std::string listen = "127.0.0.1:8080";
};

TEST(ParseFlags, Table) {
  const Case cases[] = {
      {{}, Kind::kRun},
      {{"--config", "a.json"}, Kind::kRun, "a.json"},
      {{"-config=a.json"}, Kind::kRun, "a.json"},
      {{"--config=a=b"}, Kind::kRun, "a=b"},
      {{"-config", "-weird"}, Kind::kRun, "-weird"},  // the next argument is the value
      {{"--config="}, Kind::kRun, ""},
      {{"-init", "dir", "--origin=https://kb.example"},
       Kind::kRun,
       "server.json",
       "dir",
       "https://kb.example"},
      {{"--init", "d", "--origin", "http://127.0.0.1:18437", "--listen=127.0.0.1:18437"},
       Kind::kRun,
       "server.json",
       "d",
       "http://127.0.0.1:18437",
       false,
       "127.0.0.1:18437"},
      {{"--config", "a", "--config", "b"}, Kind::kRun, "b"},  // last one wins
      {{"--version"}, Kind::kRun, "server.json", "", "http://127.0.0.1:8080", true},
      {{"-version=true"}, Kind::kRun, "server.json", "", "http://127.0.0.1:8080", true},
      {{"--version", "--version=false"}, Kind::kRun},
      // A switch never takes the next argument as its value.
      {{"--version", "false"}, Kind::kRun, "server.json", "", "http://127.0.0.1:8080", true},
      // Parsing stops at the first positional argument, at "--" and at a lone "-".
      {{"extra", "--bogus"}, Kind::kRun},
      {{"--init", "d", "extra", "--bogus"}, Kind::kRun, "server.json", "d"},
      {{"--", "--bogus"}, Kind::kRun},
      {{"-", "--bogus"}, Kind::kRun},
      {{"-h"}, Kind::kHelp},
      {{"-help"}, Kind::kHelp},
      {{"--help"}, Kind::kHelp},
      {{"--config", "x", "-h", "--bogus"}, Kind::kHelp},
      {{"--bogus"}, Kind::kError},
      {{"--Config=x"}, Kind::kError},  // names are case-sensitive
      {{"--config"}, Kind::kError},    // a text flag without a value
      {{"-init"}, Kind::kError},
      {{"--listen"}, Kind::kError},
      {{"--version=maybe"}, Kind::kError},
      {{"---config=x"}, Kind::kError},
      {{"-=x"}, Kind::kError},
  };
  for (const Case& c : cases) {
    std::string label;
    // The brackets keep argument borders visible in a failure: "--config" and "a.json" show as
    // [--config][a.json].
    for (const std::string& a : c.args) label += "[" + a + "]";
    SCOPED_TRACE(label);
    ParseOutcome got = ParseFlags(c.args);
    // A wrong kind stops the whole table, as the flags of that row would mean nothing.
    ASSERT_EQ(got.kind, c.kind) << got.error;
    if (c.kind == Kind::kError) {
      EXPECT_FALSE(got.error.empty());
      continue;
    }
    // For help, flags parsed before it are not compared.
    if (c.kind != Kind::kRun) continue;
    EXPECT_EQ(got.flags.config, c.config);
    EXPECT_EQ(got.flags.init, c.init);
    EXPECT_EQ(got.flags.origin, c.origin);
    EXPECT_EQ(got.flags.version, c.version);
    EXPECT_EQ(got.flags.listen, c.listen);
  }
}

TEST(Usage, NamesEveryFlagWithHelpAndDefault) {
  std::string usage = Usage();
  // Looks for fragments rather than whole lines, so column widths and the order of the flags are
  // not pinned.
  for (const char* want : {"--config", "private server configuration", "\"server.json\"", "--init",
                           "initialize a new private instance directory", "--origin",
                           "public origin for --init", "\"http://127.0.0.1:8080\"", "--listen",
                           "\"127.0.0.1:8080\"", "--version", "show version"}) {
    EXPECT_NE(usage.find(want), std::string::npos) << want;
  }
  EXPECT_EQ(usage.back(), '\n');
}

}  // namespace
}  // namespace crv::cmd
