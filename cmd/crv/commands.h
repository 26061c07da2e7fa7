// The commands of the client, each given its parsed options. Internal to the package.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "cmd/crv/api.h"
#include "cmd/crv/command_line.h"

namespace crv::client {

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

// The published file name an argument means: a published name, its "/crv/" or "/raw/"
// path, a full address of one on the server, or a local paper file whose latest published
// version the state file beside it records. A refusal (status 0) otherwise.
Result<std::string> PublishedNameOf(const std::string& arg);

// Writes bytes to standard output as they are.
void WriteOut(std::string_view bytes);

// Prints the issues of a paper-check answer ("errors"), "code target: message" one a
// line, on standard output; an answer without them prints nothing.
void PrintIssues(const json::Value& answer);

}  // namespace crv::client
