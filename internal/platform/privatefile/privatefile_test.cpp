/*
 * Builds directory entries in a fresh temporary directory and checks which message Read gives for
 * each. A table pairs a closure that makes an entry with the expected message, and the loop runs
 * the closure just before reading with a limit of 16 bytes. The entries share that directory, so
 * each case uses its own names.
 */
#include "internal/platform/privatefile/privatefile.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include <gtest/gtest.h>

namespace crv::privatefile {
namespace {

namespace fs = std::filesystem;

// Positional, so the order must follow the fields of Messages. The texts all differ, which lets a
// comparison show which check refused.
const Messages kMessages{"missing",   "not private", "open",     "inspect",
                         "not owned", "read",        "too large"};

TEST(Read, RefusesAnythingButASmallPrivateRegularFile) {
  std::string tmpl = (fs::temp_directory_path() / "crv-privatefile-XXXXXX").string();
  // mkdtemp replaces the X's in place, so dir may be taken from tmpl only afterwards.
  ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
  const fs::path dir = tmpl;
  auto write = [&](const std::string& name, const std::string& data, mode_t mode) {
    const fs::path p = dir / name;
    // The temporary stream closes at the end of this statement, so the data is written out before
    // the mode changes and Read opens the file.
    std::ofstream(p) << data;
    ::chmod(p.c_str(), mode);
    return p.string();
  };
  struct Case {
    std::string what;
    std::function<std::string()> make;
    std::string error;  // empty: read
  } cases[] = {
      {"private file", [&] { return write("ok", "{}", 0600); }, ""},
      {"exactly the limit", [&] { return write("limit", std::string(16, 'x'), 0400); }, ""},
      {"one byte over the limit", [&] { return write("big", std::string(17, 'x'), 0600); },
       "too large"},
      {"missing", [&] { return (dir / "none").string(); }, "missing"},
      {"group-readable", [&] { return write("group", "{}", 0640); }, "not private"},
      {"world-readable", [&] { return write("world", "{}", 0604); }, "not private"},
      {"directory",
       [&] {
         fs::create_directory(dir / "d");
         ::chmod((dir / "d").c_str(), 0700);
         return (dir / "d").string();
       },
       "not private"},
      {"symbolic link to a private file",
       [&] {
         // The target alone would be accepted, so the refusal comes from the link itself.
         fs::create_symlink(write("target", "{}", 0600), dir / "link");
         return (dir / "link").string();
       },
       "not private"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Result<std::string> got = Read(c.make(), 16, kMessages);
    if (c.error.empty()) {
      EXPECT_TRUE(got.ok()) << got.message();
    } else {
      EXPECT_EQ(got.message(), c.error);
    }
  }
  fs::remove_all(dir);
}

}  // namespace
}  // namespace crv::privatefile
