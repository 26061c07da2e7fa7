// Command-line parsing and dispatch.
#include <cstdio>
#include <cstdlib>
#include <iostream>

#include "cmd/crv/client.h"
#include "cmd/crv/command_line.h"
#include "cmd/crv/commands.h"
#include "cmd/crv/rules.h"
#include "cmd/crv/skeleton.h"
#include "cmd/version/version.h"

namespace crv::client {
namespace {

int usage(const std::string& message) {
  std::fprintf(stderr, "crv: %s\n(crv --help for usage)\n", message.c_str());
  return kExitUsage;
}

// An unset variable reads as an empty string, so the config lookup cannot tell unset from set to
// nothing.
std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v == nullptr ? "" : v;
}

}  // namespace

int Fail(const Status& s) {
  std::fprintf(stderr, "crv: %s\n", s.message().c_str());
  return ExitStatusFor(s);
}

// Runs one command and returns its exit status. Help, completion, new and rules return before the
// config is read, so they work without a client.json; the commands after that point share one Api.
int Run(const std::vector<std::string>& args) {
  Result<Invocation> parsed = ParseCommandLine(args);
  if (!parsed.ok()) {
    // Without arguments the whole help goes to standard error, still with the status of a bad
    // command line.
    if (args.empty()) {
      std::fputs(HelpText()->c_str(), stderr);
      return kExitUsage;
    }
    return usage(parsed.message());
  }
  Invocation inv = std::move(parsed).value();
  if (inv.version) {
    WriteOut("crv " + std::string(kVersion) + "\n");
    return kExitOk;
  }
  if (inv.help || inv.command == "help") {
    // `crv help get` and `crv get --help` both give the topic get; a bare `crv help` gives the
    // empty topic, which is the general help.
    std::string topic = inv.command == "help" ? (inv.args.empty() ? "" : inv.args[0]) : inv.command;
    std::optional<std::string> text = HelpText(topic);
    if (!text) return usage("unknown command " + topic);
    WriteOut(*text);
    return kExitOk;
  }
  if (inv.command == "completion") {
    // The index and the dereference rely on ParseCommandLine having checked the argument count and
    // the shell's name.
    WriteOut(*CompletionScript(inv.args[0]));
    return kExitOk;
  }

  if (inv.command == "new") {
    SkeletonOptions options;
    options.title = inv.args[0];
    // Testing count() first keeps the default of SkeletonOptions when the option is absent;
    // operator[] alone would insert and assign an empty string.
    if (inv.values.count("type")) options.type = inv.values["type"];
    if (inv.values.count("subject")) options.subject = inv.values["subject"];
    if (inv.values.count("lang")) options.lang = inv.values["lang"];
    Result<std::string> paper = Skeleton(options, timefmt::Now());
    if (!paper.ok()) return usage(paper.message());
    WriteOut(*paper);
    return kExitOk;
  }

  if (inv.command == "rules") {
    WriteOut(RulesText());
    return kExitOk;
  }

  ConfigLookup lookup;
  if (inv.values.count("client")) lookup.explicit_path = inv.values["client"];
  lookup.xdg_config_home = env("XDG_CONFIG_HOME");
  lookup.home = env("HOME");
  Result<ClientConfig> config = LoadClientConfig(ConfigPath(lookup));
  // Printed here and not through Fail, which would derive 1 or 3 from the code; an unusable config
  // must end with 2.
  if (!config.ok()) {
    std::fprintf(stderr, "crv: %s\n", config.message().c_str());
    return kExitUsage;
  }
  Result<Endpoint> endpoint = ParseServerUrl(config->server_url);
  if (!endpoint.ok()) {
    std::fprintf(stderr, "crv: %s: %s\n", config->path.c_str(), endpoint.message().c_str());
    return kExitUsage;
  }
  // Both results are moved from here, so later code must read the config through api.config().
  Api api(std::move(config).value(), std::move(endpoint).value());

  if (inv.command == "publish") return CmdPublish(api, inv);
  if (inv.command == "check") return CmdCheck(api, inv);
  if (inv.command == "status") return CmdStatus(api, inv);
  if (inv.command == "list") return CmdList(api, inv);
  if (inv.command == "search") return CmdSearch(api, inv);
  if (inv.command == "subjects") return CmdSubjects(api, inv);
  if (inv.command == "backlinks") return CmdBacklinks(api, inv);
  // Whatever matched no line above runs as get, so a new command needs its own line before this
  // one.
  return CmdGet(api, inv);
}

}  // namespace crv::client
