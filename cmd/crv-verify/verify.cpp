/*
 * Turns a command line into a single store::Verify call and maps the outcome to exit status 0, 1
 * or 2. Arguments are scanned from left to right, and the scan returns at the first help, version
 * or unknown flag, so the directory is not touched until the whole line has been accepted. Text
 * goes to the two streams passed in, so a caller can capture it.
 */
#include "cmd/crv-verify/verify.h"

#include <chrono>
#include <cstdio>

#include "cmd/version/version.h"
#include "internal/store/store.h"

namespace crv::cmd {

std::string VerifyUsage() {
  return "Usage: crv-verify [flags] DIR\n"
         "Verify the crv-server data directory DIR, or a backup copy of it, without writing\n"
         "to it: every receipt is read, every published file re-read and its SHA-256\n"
         "checked, every paper parsed, as the server does before it serves a directory.\n"
         "Only read access is needed and no lock is taken, so it may run beside a serving\n"
         "server. A copy needs only crv/ and receipts/.\n"
         "\n"
         "Prints the papers, files and bytes verified and the time taken, or the first\n"
         "failure. Exit status: 0 verified, 1 failed, 2 usage error.\n"
         "\n"
         "Flags:\n"
         "  --help              show this help\n"
         "  --version           show version\n";
}

int VerifyMain(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  std::vector<std::string> dirs;
  bool flags_done = false;
  for (const std::string& arg : args) {
    if (!flags_done && arg == "--") {
      flags_done = true;
    } else if (!flags_done && (arg == "-h" || arg == "-help" || arg == "--help")) {
      out << VerifyUsage();
      return 0;
    } else if (!flags_done && (arg == "-version" || arg == "--version")) {
      out << "crv-verify " << kVersion << "\n";
      return 0;
    } else if (!flags_done && arg.size() > 1 && arg[0] == '-') {
      err << "flag provided but not defined: " << arg << "\n" << VerifyUsage();
      return 2;
    } else {
      // Plain names land here, and so does a lone "-", whose size is 1. After "--" so does every
      // argument, which lets a directory named "-data" be given as "-- -data".
      dirs.push_back(arg);
    }
  }
  if (dirs.size() != 1) {
    err << "expected one data directory\n" << VerifyUsage();
    return 2;
  }

  // The steady clock never goes backwards, so setting the system time during a long check cannot
  // distort the reported duration.
  const auto start = std::chrono::steady_clock::now();
  Result<store::VerifySummary> summary = store::Verify(dirs[0]);
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  if (!summary.ok()) {
    err << dirs[0] << ": " << summary.message() << "\n";
    return 1;
  }
  char seconds[32];
  std::snprintf(seconds, sizeof seconds, "%.3f", took.count());
  out << dirs[0] << ": verified " << summary->papers << " papers, " << summary->files << " files, "
      << summary->bytes << " bytes in " << seconds << " s\n";
  return 0;
}

}  // namespace crv::cmd
