/*
 * Runs the verify command in-process against string streams and checks its exit status and both
 * outputs. One test publishes a paper into a temporary store, verifies it, then alters the
 * published bytes and expects the failure line. The other walks a table of command lines, matching
 * only the start of each output.
 */
#include "cmd/crv-verify/verify.h"

#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "internal/store/store.h"
#include "internal/store/testdir.h"
#include "internal/store/testpaper.h"

namespace crv::cmd {
namespace {

struct Outcome {
  int status;
  std::string out, err;
};

Outcome run(const std::vector<std::string>& args) {
  std::ostringstream out, err;
  int status = VerifyMain(args, out, err);
  return {status, out.str(), err.str()};
}

TEST(VerifyCommand, SummaryAndFirstFailure) {
  store::TestDir tmp;
  const std::string dir = tmp / "data";
  {
    // The inner scope destroys the store object before the command runs on the directory.
    auto s = store::Store::New(dir);
    ASSERT_TRUE(s.ok()) << s.message();
    (*s)->Now = store::TestClock().fn();
    auto published = (*s)->Publish(store::uploadOf(store::paperHtml("One"), ".html"), "");
    ASSERT_TRUE(published.ok()) << published.message();
  }
  Outcome good = run({dir});
  EXPECT_EQ(good.status, 0) << good.err;
  const std::string head = dir + ": verified 1 papers, 1 files, ";
  ASSERT_EQ(good.out.substr(0, head.size()), head);
  // stoul sets end to the number of digits it read, so head.size() + end is the position just
  // after the byte count, where the ten characters of " bytes in " must follow.
  std::size_t bytes = 0, end = 0;
  bytes = std::stoul(good.out.substr(head.size()), &end);
  EXPECT_GT(bytes, 0u);
  EXPECT_EQ(good.out.substr(head.size() + end, 10), " bytes in ");
  EXPECT_TRUE(good.out.ends_with(" s\n")) << good.out;
  EXPECT_EQ(good.err, "");

  // One space appended to each published file changes its digest while the receipts stay as they
  // were.
  for (const auto& e : std::filesystem::directory_iterator(dir + "/crv")) {
    std::ofstream(e.path(), std::ios::app) << " ";
  }
  Outcome bad = run({"--", dir});
  EXPECT_EQ(bad.status, 1);
  EXPECT_EQ(bad.out, "");
  EXPECT_EQ(bad.err, dir + ": Published file integrity check failed\n");
}

TEST(VerifyCommand, CommandLine) {
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string out_prefix, err_prefix;
  } cases[] = {
      {{"--help"}, 0, "Usage: crv-verify", ""},
      {{"-h", "x"}, 0, "Usage: crv-verify", ""},
      {{"--version"}, 0, "crv-verify 0.1.0\n", ""},
      {{}, 2, "", "expected one data directory\nUsage: crv-verify"},
      {{"a", "b"}, 2, "", "expected one data directory\nUsage: crv-verify"},
      {{"--fast", "a"}, 2, "", "flag provided but not defined: --fast\nUsage: crv-verify"},
      {{"/nonexistent/data"}, 1, "", "/nonexistent/data: lstat /nonexistent/data: "},
  };
  // An empty prefix compares "" with "", so it accepts whatever that stream holds. The "-h x" row
  // shows that help returns before the directories are counted.
  for (const Case& c : cases) {
    Outcome r = run(c.args);
    SCOPED_TRACE(c.args.empty() ? "(none)" : c.args[0]);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out.substr(0, c.out_prefix.size()), c.out_prefix);
    EXPECT_EQ(r.err.substr(0, c.err_prefix.size()), c.err_prefix);
  }
}

}  // namespace
}  // namespace crv::cmd
