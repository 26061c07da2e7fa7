// The commands of the client, each given its parsed options. Internal to the package.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "cmd/crv/api.h"

namespace crv::client {

struct Invocation {
  std::string command;
  std::vector<std::string> args;              // positional arguments after the command
  std::map<std::string, std::string> values;  // options with a value, by long name
  bool json = false;
  bool dry_run = false;
};

// Prints a failure as "crv: message" on standard error and returns its exit status.
int Fail(const Status& s);

int CmdPublish(const Api& api, const Invocation& inv);
int CmdCheck(const Api& api, const Invocation& inv);
int CmdStatus(const Api& api, const Invocation& inv);
int CmdList(const Api& api, const Invocation& inv);
int CmdSearch(const Api& api, const Invocation& inv);
int CmdSubjects(const Api& api, const Invocation& inv);
int CmdBacklinks(const Api& api, const Invocation& inv);
int CmdGet(const Api& api, const Invocation& inv);

// Writes bytes to standard output as they are.
void WriteOut(std::string_view bytes);

// Prints the issues of a paper-check answer ("errors"), "code target: message" one a
// line, on standard output; an answer without them prints nothing.
void PrintIssues(const json::Value& answer);

}  // namespace crv::client
