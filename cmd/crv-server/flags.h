// Command-line flags of crv-server.
//
// A flag is written `-name` or `--name`, with its value after `=` or as the next argument;
// a switch is set by its bare name or by `=true` / `=false`. Parsing stops at the first
// argument that is not a flag (a lone `-` counts as an argument) or after `--`; the
// remaining arguments are ignored by the command.
//
// Thread-safety: plain values and pure functions.
#pragma once

#include <string>
#include <vector>

namespace crv::cmd {

struct Flags {
  std::string config = "server.json";
  std::string init;
  std::string origin = "http://127.0.0.1:8080";
  std::string listen = "127.0.0.1:8080";
  bool version = false;
};

struct ParseOutcome {
  enum class Kind {
    kRun,    // flags parsed; run the command
    kHelp,   // -h, -help or --help: print the usage to standard output, exit 0
    kError,  // print `error`, then the usage to standard error, exit 2
  };
  Kind kind = Kind::kRun;
  Flags flags;
  std::string error;  // one line without newline, for kError
};

// Parses the arguments that follow the command name.
ParseOutcome ParseFlags(const std::vector<std::string>& args);

// The usage listing: every flag with its help text and default, each line ended by '\n'.
std::string Usage();

}  // namespace crv::cmd
