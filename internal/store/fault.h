// Test-only fault injection at the store's durable steps.
//
// The store marks each durable step (a file write, a flush, the receipt link, ...) with
// CRV_STORE_FAULT("step"). In a normal build the mark compiles to nothing and this header
// declares nothing else. Built with the compile definition CRV_STORE_FAULTS (a separate
// test copy of the library, never the release one), a test can arm one step so that the
// process kills itself with SIGKILL there (a crash) or the step fails with an I/O error.
//
// Thread-safety: Arm and Disarm are for a single-threaded test process (typically a
// forked child), called before the store runs.
#pragma once

#ifdef CRV_STORE_FAULTS

#include <string_view>

#include "internal/platform/status/status.h"

namespace crv::store::fault {

enum class Action {
  kCrash,      // SIGKILL before the step
  kFail,       // the step fails with EIO before doing anything
  kTornCrash,  // write steps: half the bytes are written, then SIGKILL
  kTornFail,   // write steps: half the bytes are written, then EIO
};

// Arms `step`: its `skip`+1-th passage acts. One step is armed at a time.
void Arm(std::string_view step, Action action, int skip = 0);
void Disarm();

// Called at a step: nothing when it is not armed (or not yet due); otherwise acts (never
// returns for the crash actions) and reports the action taken.
bool Due(std::string_view step, Action* action);
// Due, crashing for the crash actions; true for the failure actions.
bool Hit(std::string_view step);
// SIGKILL to this process.
[[noreturn]] void Crash();
// The error an injected failure returns.
Status Injected(std::string_view step);

}  // namespace crv::store::fault

// True when the armed step is due and its action is a failure; crashes for the crash
// actions. Always false in normal builds.
#define CRV_STORE_FAULT_HIT(step) ::crv::store::fault::Hit(step)

// At a step without bytes of its own: crash, or return the injected error from the
// enclosing function (which returns a Status or a Result).
#define CRV_STORE_FAULT(step)                                                  \
  do {                                                                         \
    if (CRV_STORE_FAULT_HIT(step)) return ::crv::store::fault::Injected(step); \
  } while (0)

#else

#define CRV_STORE_FAULT_HIT(step) false
#define CRV_STORE_FAULT(step) \
  do {                        \
  } while (0)

#endif
