// The verification mode a test suite runs the store in. The corpus suites are built twice:
// as they are (the default mode) and with CRV_SUITE_ON_CHANGE defined (the on-change
// mode), so that every test of them holds in both.
#pragma once

#include "internal/store/store.h"

namespace crv::store {

inline Options suiteOptions() {
  Options options;
#ifdef CRV_SUITE_ON_CHANGE
  options.verification = Verification::kOnChange;
#endif
  return options;
}

}  // namespace crv::store
