// The crv-server command: flag handling, the three modes (version, init, serve) and the
// serving process's lifecycle up to its orderly stop on SIGINT or SIGTERM.
//
// Thread-safety: Main is called once, from the program's main thread.
#pragma once

#include <string_view>

namespace crv::cmd {

// Runs the command with the process's arguments and returns its exit status. Serving mode
// ends the process itself: with 1 when the listener fails, with 0 after the orderly stop.
int Main(int argc, char** argv);

}  // namespace crv::cmd
