// Publishing stopped (SIGKILL) or failed at each durable step in turn, in a child process;
// then the data directory is reopened and checked: the store opens, every receipt names
// whole files, readers see the whole publication or nothing, and the next attempt behaves
// as the recovery rules say.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "internal/store/fault.h"
#include "internal/store/store.h"
#include "internal/store/testdir.h"
#include "internal/store/testpaper.h"

namespace crv::store {
namespace {

namespace fs = std::filesystem;
using fault::Action;

// What the next attempt in the same session (same day, same paper) does.
enum class Next {
  kCompletes,  // publishes, all three files in the receipt
  kRecovery,   // 409: a partly written file is in the way
  kCommitted,  // the first attempt committed: the stored result comes back
};

struct Case {
  const char* step;
  Action action;
  int skip;           // passages of the step to let through first
  const char* child;  // the failed attempt's error text (its start); "" for success, "killed"
                      // for a crash
  Next next;
};

const char* kRecoveryText = "Publication requires recovery; existing file cannot be overwritten";

// exclusive.write runs once per file: the paper first, then the attachments in order.
const Case kCases[] = {
    {"exclusive.write", Action::kCrash, 0, "killed", Next::kRecovery},  // paper created empty
    {"exclusive.write", Action::kCrash, 2, "killed", Next::kRecovery},
    {"exclusive.write", Action::kTornCrash, 1, "killed", Next::kRecovery},
    {"exclusive.write", Action::kFail, 0, "injected failure at exclusive.write", Next::kRecovery},
    {"exclusive.write", Action::kTornFail, 2, "injected failure at exclusive.write",
     Next::kRecovery},
    {"exclusive.fsync", Action::kCrash, 1, "killed", Next::kCompletes},
    {"exclusive.fsync", Action::kFail, 2, "injected failure at exclusive.fsync", Next::kCompletes},
    {"publish.crv.sync", Action::kCrash, 0, "killed", Next::kCompletes},
    {"publish.crv.sync", Action::kFail, 0, "injected failure at publish.crv.sync",
     Next::kCompletes},
    {"receipt.write", Action::kCrash, 0, "killed", Next::kCompletes},
    {"receipt.write", Action::kFail, 0, "injected failure at receipt.write", Next::kCompletes},
    {"receipt.fsync", Action::kCrash, 0, "killed", Next::kCompletes},
    {"receipt.fsync", Action::kFail, 0, "injected failure at receipt.fsync", Next::kCompletes},
    {"receipt.link", Action::kCrash, 0, "killed", Next::kCompletes},
    {"receipt.link", Action::kFail, 0, "Receipt already exists; inspect publication status",
     Next::kCompletes},
    {"receipts.sync", Action::kCrash, 0, "killed", Next::kCommitted},
    {"receipts.sync", Action::kFail, 0, "injected failure at receipts.sync", Next::kCommitted},
    {"session.rewrite", Action::kCrash, 0, "killed", Next::kCommitted},
    {"session.rewrite", Action::kFail, 0, "", Next::kCommitted},
};

// Runs `body` in a child process and returns what it reported on a pipe ("killed" when
// SIGKILL ended it).
template <typename F>
std::string inChild(F body) {
  int fds[2];
  if (::pipe(fds) != 0) return "pipe failed";
  pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    std::string report = body();
    (void)!::write(fds[1], report.data(), report.size());
    ::_exit(0);
  }
  ::close(fds[1]);
  std::string report;
  char buf[512];
  for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) report.append(buf, n);
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) return "killed";
  return report;
}

std::set<std::string> listDir(const std::string& dir) {
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.insert(e.path().filename().string());
  return names;
}

class Crash : public ::testing::TestWithParam<Case> {};

TEST_P(Crash, SessionPublicationRecovers) {
  const Case& c = GetParam();
  TestDir tmp;
  const std::string root = tmp / "data";
  TestClock clock;
  clock.set(beijing(2026, 1, 2, 15, 0));

  // Prepared and staged normally, then the store is closed for the child.
  Session session;
  Upload paper;
  std::vector<std::string> names;  // paper, then the attachments
  {
    auto store = Store::New(root);
    ASSERT_TRUE(store.ok()) << store.message();
    (*store)->Now = clock.fn();
    auto s = (*store)->Prepare();
    ASSERT_TRUE(s.ok());
    session = *s;
    const Upload png = uploadOf("png bytes, long enough to tear", ".png");
    const Upload txt = uploadOf("notes, long enough to tear in two", ".txt");
    auto staged = (*store)->Upload(session.id, {png, txt});
    ASSERT_TRUE(staged.ok());
    paper =
        uploadOf(paperHtml("Crash", imgOf((*staged)[0].file.substr(5), Hash(png.data))), ".html");
    names = {session.prefix + "-" + paper.name.substr(0, 6) + ".html", (*staged)[0].file.substr(5),
             (*staged)[1].file.substr(5)};
  }

  const std::string child = inChild([&]() -> std::string {
    auto store = Store::New(root);
    if (!store.ok()) return "open: " + store.message();
    (*store)->Now = clock.fn();
    fault::Arm(c.step, c.action, c.skip);
    auto result = (*store)->Publish(paper, session.id);
    return result.ok() ? "" : result.message();
  });
  // Injected I/O errors read "injected failure at <step>: <strerror>".
  const std::string want = c.child;
  EXPECT_TRUE(want.empty() ? child.empty() : child.starts_with(want)) << child;

  // The store opens: every receipt names whole files.
  auto store = Store::New(root);
  ASSERT_TRUE(store.ok()) << store.message();
  (*store)->Now = clock.fn();
  auto records = (*store)->Records();
  ASSERT_TRUE(records.ok()) << records.message();
  // Readers see the whole publication or nothing of it.
  const bool committed = c.next == Next::kCommitted;
  ASSERT_EQ(records->size(), committed ? 1u : 0u);
  for (const std::string& name : names) {
    auto raw = (*store)->Raw(name);
    if (committed) {
      EXPECT_TRUE(raw.ok()) << name << ": " << raw.message();
    } else {
      EXPECT_EQ(raw.status(), Status::NotFound("File not found")) << name;
    }
  }
  auto status = (*store)->Status(session.id);
  ASSERT_TRUE(status.ok());
  EXPECT_EQ(status->state, committed ? "committed" : "ready");

  // The next attempt.
  auto retry = (*store)->Publish(paper, session.id);
  switch (c.next) {
    case Next::kRecovery: EXPECT_EQ(retry.status(), Status::Conflict(kRecoveryText)); break;
    case Next::kCompletes:
    case Next::kCommitted:
      ASSERT_TRUE(retry.ok()) << retry.message();
      EXPECT_EQ(retry->created.size(), 3u);
      EXPECT_EQ(status->state == "committed" ? *status->result : *retry, *retry);
      break;
  }
  if (c.next != Next::kRecovery) {
    auto after = (*store)->Records();
    ASSERT_TRUE(after.ok()) << after.message();
    EXPECT_EQ(after->size(), 1u);
  }
  // No temporary outlives a failure that the process survived.
  if (std::string(c.child) != "killed") {
    for (const std::string& n : listDir(root + "/receipts")) {
      EXPECT_FALSE(n.starts_with(".pending-")) << n;
    }
  }
}

std::string caseName(const ::testing::TestParamInfo<Case>& info) {
  static const char* actions[] = {"Crash", "Fail", "TornCrash", "TornFail"};
  std::string name = std::string(info.param.step) + "_" +
                     actions[static_cast<int>(info.param.action)] + "_" +
                     std::to_string(info.param.skip);
  for (char& ch : name) {
    if (ch == '.') ch = '_';
  }
  return name;
}

INSTANTIATE_TEST_SUITE_P(EveryDurableStep, Crash, ::testing::ValuesIn(kCases), caseName);

// Preparing flushes the sessions directory after making the session's own directory; a
// failed flush fails the preparation (the client is never told of a session that may not
// survive a crash).
TEST(PrepareFault, FailedDirectoryFlushFailsThePreparation) {
  TestDir tmp;
  const std::string root = tmp / "data";
  const std::string child = inChild([&]() -> std::string {
    auto store = Store::New(root);
    if (!store.ok()) return "open: " + store.message();
    fault::Arm("sessions.sync", Action::kFail);
    auto s = (*store)->Prepare();
    return s.ok() ? "" : s.message();
  });
  EXPECT_TRUE(child.starts_with("injected failure at sessions.sync")) << child;
}

// A direct publication stopped mid-write leaves orphans that keep their number: the retry
// publishes under the next prefix and the orphans stay invisible.
TEST(CrashDirect, RetryTakesANewPrefix) {
  TestDir tmp;
  const std::string root = tmp / "data";
  TestClock clock;
  { ASSERT_TRUE(Store::New(root).ok()); }
  const Upload paper = uploadOf(paperHtml("Direct crash"), ".html");
  const std::string child = inChild([&]() -> std::string {
    auto store = Store::New(root);
    if (!store.ok()) return store.message();
    (*store)->Now = clock.fn();
    fault::Arm("exclusive.write", Action::kTornCrash);
    return (*store)->Publish(paper, "").message();
  });
  EXPECT_EQ(child, "killed");

  auto store = Store::New(root);
  ASSERT_TRUE(store.ok()) << store.message();
  (*store)->Now = clock.fn();
  const std::string orphan = "260102-001-" + paper.name.substr(0, 6) + ".html";
  EXPECT_TRUE(fs::exists(root + "/crv/" + orphan));
  EXPECT_EQ((*store)->Raw(orphan).status(), Status::NotFound("File not found"));
  auto retry = (*store)->Publish(paper, "");
  ASSERT_TRUE(retry.ok()) << retry.message();
  EXPECT_EQ(retry->entry, "/crv/260102-002-" + paper.name.substr(0, 6) + ".html");
}

}  // namespace
}  // namespace crv::store
