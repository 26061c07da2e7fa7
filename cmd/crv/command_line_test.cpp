/*
 * Checks the command-line table from three sides: what the parser makes of an argument list, what
 * the help text says, and what the shell completion scripts offer. The parser tests call
 * ParseCommandLine directly and compare fields or the start of an error message. The help test
 * walks Commands() itself, while the completion tests write the generated script to a temporary
 * directory and hand it to a real shell, so they need bash, and zsh where it is installed.
 */
#include "cmd/crv/command_line.h"

#include <gtest/gtest.h>

#include "cmd/crv/process_fixture.h"

namespace crv::client {
namespace {

using test_support::RunProcess;
using test_support::TempDir;
using test_support::WriteFile;

// The lone "-" after -o must be taken as its value, not as another option, and a short alias is
// stored under the long name "output".
TEST(CommandLineTest, ParsesOptionsAnywhereAndShortAliases) {
  Result<Invocation> inv =
      ParseCommandLine({"--json", "get", "-o", "-", "250101-001-abcdef.html", "--force=true"});
  ASSERT_TRUE(inv.ok()) << inv.message();
  EXPECT_EQ(inv->command, "get");
  EXPECT_EQ(inv->args, std::vector<std::string>{"250101-001-abcdef.html"});
  EXPECT_EQ(inv->values.at("output"), "-");
  EXPECT_TRUE(inv->json);
  EXPECT_TRUE(inv->Switch("force"));
  EXPECT_FALSE(inv->Switch("again"));

  // After "--" everything is positional, so a query may itself look like an option and must not
  // set json.
  Result<Invocation> after_dashes = ParseCommandLine({"search", "--", "--json"});
  ASSERT_TRUE(after_dashes.ok());
  EXPECT_EQ(after_dashes->args, std::vector<std::string>{"--json"});
  EXPECT_FALSE(after_dashes->json);
}

TEST(CommandLineTest, UsageErrorsSayWhatIsAllowed) {
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  // Each message is compared as a prefix, so a case may stop early: the one for "help pub" ends
  // after "publish," and stays valid when later commands change.
  const Case cases[] = {
      {{"list", "--type", "report"},
       "--type must be paper, textbook or newsletter, not \"report\""},
      {{"list", "--cadence=monthly"}, "--cadence must be daily or weekly, not \"monthly\""},
      {{"backlinks", "x.html", "--strength", "strongly"},
       "--strength must be strong, medium or weak, not \"strongly\""},
      {{"search", ""}, "search needs a non-empty QUERY"},
      {{"completion", "fish"}, "completion is available for bash or zsh, not \"fish\""},
      {{"help", "pub"}, "unknown command pub; the commands are new, publish,"},
      {{"frobnicate"}, "unknown command frobnicate; the commands are"},
      {{"get"}, "get takes 1 argument, not 0"},
      {{"help", "a", "b"}, "help takes 0 to 1 argument, not 2"},
      {{"list", "--strength", "weak"}, "option --strength does not apply to list"},
      {{"publish", "p.html", "--force"}, "option --force does not apply to publish"},
      {{"list", "--nope"}, "unknown option --nope"},
      {{"list", "-x"}, "unknown option -x"},
      {{"publish", "p.html", "--dry-run=maybe"}, "--dry-run takes no value"},
      {{"get", "x", "-o"}, "option -o needs a value"},
      {{}, "no command given"},
  };
  for (const Case& c : cases) {
    std::string joined;
    for (const std::string& a : c.args) joined += a + " ";
    SCOPED_TRACE(joined);
    Result<Invocation> inv = ParseCommandLine(c.args);
    ASSERT_FALSE(inv.ok());
    EXPECT_EQ(inv.message().substr(0, c.message.size()), c.message);
  }
}

// Without --help or --version, publish with no paper and get with two arguments would fail the
// count check.
TEST(CommandLineTest, HelpOrVersionSkipsTheArgumentChecks) {
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"publish", "--help"}, {"--version"}, {"get", "-h", "a", "b"}}) {
    Result<Invocation> inv = ParseCommandLine(args);
    ASSERT_TRUE(inv.ok()) << inv.message();
  }
}

TEST(CommandLineTest, EachCommandsHelpListsItsOptionsAndExamples) {
  // Looping over the table means a new command is covered as soon as it is added.
  for (const CommandInfo& c : Commands()) {
    SCOPED_TRACE(c.name);
    std::optional<std::string> help = HelpText(c.name);
    ASSERT_TRUE(help.has_value());
    EXPECT_EQ(help->rfind("usage: crv " + c.name, 0), 0u) << *help;
    for (const std::string& o : c.options) EXPECT_NE(help->find("--" + o), std::string::npos) << o;
    for (const std::string& e : c.examples) EXPECT_NE(help->find(e), std::string::npos) << e;
  }
  EXPECT_NE(HelpText("list")->find("--type TYPE"), std::string::npos);
  EXPECT_NE(HelpText("list")->find("paper|textbook|newsletter"), std::string::npos);
  EXPECT_FALSE(HelpText("nope").has_value());
  EXPECT_EQ(CompletionScript("fish"), std::nullopt);
}

// The bash script loaded into a real bash: what it offers at a given point of a line.
std::string bashCompletes(const std::string& script_path, const std::string& line,
                          const std::string& cwd) {
  // The line is pasted as bash source, so cases must hold plain words. An array literal drops a
  // trailing blank, so a line ending in one gets an empty last word: "crv list --type " gives
  // three words and index 2, then four words and index 3, which asks for the value after --type.
  const std::string program = "source " + script_path + "\nCOMP_WORDS=(" + line +
                              ")\nCOMP_CWORD=$((${#COMP_WORDS[@]} - 1))\n"
                              "[[ \"" +
                              line +
                              "\" == *\" \" ]] && COMP_WORDS+=(\"\") && "
                              "COMP_CWORD=$((COMP_CWORD + 1))\n_crv\necho \"${COMPREPLY[*]}\"\n";
  test_support::RunResult r = RunProcess("/bin/bash", {"-c", program}, cwd);
  EXPECT_EQ(r.status, 0) << r.err;
  // Drops the newline that echo adds.
  return r.out.empty() ? r.out : r.out.substr(0, r.out.size() - 1);
}

TEST(CommandLineTest, BashCompletionFollowsTheTable) {
  TempDir dir;
  WriteFile(dir / "crv.bash", *CompletionScript("bash"));
  // Two files starting with "p" show that publish offers the HTML file and leaves out the image.
  WriteFile(dir / "paper.html", "x");
  WriteFile(dir / "plot.png", "x");
  struct Case {
    std::string line;
    std::string offered;
  };
  // Options ahead of the command, with or without a value, must be skipped to find it: in "crv
  // --client c.json su" the word c.json is not the command.
  const Case cases[] = {
      {"crv pub", "publish"},
      {"crv --json ba", "backlinks"},
      {"crv --client c.json su", "subjects"},
      {"crv list --type ", "paper textbook newsletter"},
      {"crv backlinks x --strength m", "medium"},
      {"crv publish --d", "--dry-run"},
      {"crv publish p", "paper.html"},
      {"crv completion ", "bash zsh"},
      {"crv get --f", "--force"},
      {"crv --vers", "--version"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(bashCompletes(dir / "crv.bash", c.line, dir.path()), c.offered);
  }
}

TEST(CommandLineTest, ZshScriptIsValidZsh) {
  if (!std::filesystem::exists("/bin/zsh") && !std::filesystem::exists("/usr/bin/zsh")) {
    GTEST_SKIP() << "zsh is not installed";
  }
  TempDir dir;
  WriteFile(dir / "_crv", *CompletionScript("zsh"));
  // With -n zsh parses the script without running it, so this proves the syntax and not what is
  // offered.
  test_support::RunResult r = RunProcess("/usr/bin/env", {"zsh", "-n", dir / "_crv"}, dir.path());
  EXPECT_EQ(r.status, 0) << r.err;
}

}  // namespace
}  // namespace crv::client
