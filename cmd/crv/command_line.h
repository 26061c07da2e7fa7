// The client's commands and options as one table, and everything made from it: parsing a
// command line, the help texts and the shell completion scripts. Internal to the package.
//
// Thread-safety: the table is built once on first use (a function-local static); all
// functions are safe to call from any thread. Cost: linear in the size of the table.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "internal/platform/status/status.h"

namespace crv::client {

struct OptionInfo {
  std::string name;                  // long name, without "--"
  char short_name = 0;               // one-letter alias ("-o"), or 0
  std::string value;                 // what the value is called ("FILE"); empty for a switch
  std::vector<std::string> allowed;  // the only values permitted; empty for any
  std::string help;
};

// What a positional argument completes to in the shell.
enum class ArgKind { kNone, kHtmlFile, kCommand, kShell };

struct CommandInfo {
  std::string name;
  std::string args;  // how the arguments are written in the usage line ("PAPER.html")
  size_t min_args = 0;
  size_t max_args = 0;
  ArgKind arg_kind = ArgKind::kNone;
  std::string summary;               // one line
  std::string details;               // a paragraph (may be empty)
  std::vector<std::string> options;  // long names of the command's own options
  std::vector<std::string> examples;
};

// The commands, in the order help lists them.
const std::vector<CommandInfo>& Commands();
// The options every command takes (--client, --json, --help).
const std::vector<std::string>& GlobalOptions();
// An option by long name; nullptr when there is none.
const OptionInfo* FindOption(const std::string& name);
const CommandInfo* FindCommand(const std::string& name);

struct Invocation {
  std::string command;
  std::vector<std::string> args;              // positional arguments after the command
  std::map<std::string, std::string> values;  // options with a value, by long name
  std::map<std::string, bool> switches;       // switches given, by long name
  bool json = false;
  bool dry_run = false;
  bool help = false;     // --help: print the help of `command` (or the general help)
  bool version = false;  // --version
  bool Switch(const std::string& name) const {
    auto it = switches.find(name);
    return it != switches.end() && it->second;
  }
};

// Parses the arguments (without the program name). A failure is a usage error whose
// message says what is wrong, and for an option with a fixed set of values lists them.
// With --help or --version the command's arguments are not checked.
Result<Invocation> ParseCommandLine(const std::vector<std::string>& args);

// The general help (no command) or one command's help with its options and examples;
// nullopt for an unknown command.
std::optional<std::string> HelpText(const std::string& command = {});

// The completion script for "bash" or "zsh"; nullopt for another shell.
std::optional<std::string> CompletionScript(const std::string& shell);

}  // namespace crv::client
