// The build id of the running program: the GNU build-id note the linker writes into the
// executable, a hash of its contents. Two programs with the same id were built from the same
// code, so a result that depends only on the program's code and its input (whether a file
// parses, say) may be kept across runs under it.
//
// Thread-safe (computed once). Cost: a walk of the program headers on the first call.
#pragma once

#include <string_view>

namespace crv::buildid {

// The main executable's build id in lower-case hexadecimal, or empty when it has none
// (linked without --build-id). A caller that keeps results under it must treat empty as
// "nothing is known to be the same".
std::string_view Current();

}  // namespace crv::buildid
