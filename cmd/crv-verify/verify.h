// The crv-verify command: checks a data directory the way crv-server does before serving
// it, read-only, and reports what it found.
//
//   crv-verify DIR     0 and a summary on standard output when the corpus verifies;
//                      1 and "DIR: <first failure>" on standard error when it does not;
//   --help, --version  0 after printing; a usage error prints the usage, exits 2.
//
// Thread-safety: Main is called once, from the program's main thread.
#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace crv::cmd {

// Runs the command with the arguments after its name, writing to `out` and `err`, and
// returns the exit status.
int VerifyMain(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

// The usage text printed by --help.
std::string VerifyUsage();

}  // namespace crv::cmd
