// Compiled to nothing unless CRV_STORE_FAULTS is defined (the test copy of the library).
#include "internal/store/fault.h"

#ifdef CRV_STORE_FAULTS

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace crv::store::fault {
namespace {

struct Armed {
  std::string step;
  Action action = Action::kFail;
  int remaining = -1;  // passages to let through first; -1 when disarmed
};

Armed& armed() {
  static Armed a;
  return a;
}

}  // namespace

void Arm(std::string_view step, Action action, int skip) {
  armed() = Armed{std::string(step), action, skip};
}

void Disarm() { armed() = Armed{}; }

bool Due(std::string_view step, Action* action) {
  Armed& a = armed();
  if (a.remaining < 0 || a.step != step) return false;
  if (a.remaining-- > 0) return false;
  *action = a.action;
  a.remaining = -1;  // acts once
  return true;
}

bool Hit(std::string_view step) {
  Action action;
  if (!Due(step, &action)) return false;
  if (action == Action::kCrash || action == Action::kTornCrash) Crash();
  return true;
}

void Crash() {
  ::kill(::getpid(), SIGKILL);
  ::_exit(137);  // not reached
}

Status Injected(std::string_view step) {
  return Status::FromErrno(EIO, "injected failure at " + std::string(step));
}

}  // namespace crv::store::fault

#endif
