// The command-line client `crv`: publishes papers to a crv-server and reads its API.
//
//   crv [--client PATH] [--json] COMMAND [ARGS...]
//
// Commands: new, publish, check, status, list, search, subjects, backlinks, get, help,
// completion (the table in command_line.h). Exit statuses: 0 success, 1 refused (by the
// server, or a paper or local file problem), 2 usage or an unusable client.json, 3 network
// or TLS failure.
//
// Thread-safety: Run is meant to be called once per process from the main thread; it reads
// the environment and writes to the standard streams.
#pragma once

#include <string>
#include <vector>

namespace crv::client {

// Runs the program with its arguments (without the program name); returns the exit status.
int Run(const std::vector<std::string>& args);

}  // namespace crv::client
