// Command-line parsing and dispatch.
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <set>

#include "cmd/crv/client.h"
#include "cmd/crv/commands.h"
#include "cmd/crv/rules.h"
#include "cmd/crv/skeleton.h"

namespace crv::client {
namespace {

constexpr const char* kUsage =
    "usage: crv [--client PATH] [--json] COMMAND [ARGS]\n"
    "\n"
    "commands:\n"
    "  new [--type paper|textbook|newsletter] [--subject S] [--lang L] TITLE\n"
    "                                   print a new paper template (review pending)\n"
    "  publish PAPER.html [--dry-run] [--output FILE]\n"
    "                                   upload the files the paper links to, rewrite its\n"
    "                                   links, check it and publish it\n"
    "  check PAPER.html [--publication ID]\n"
    "                                   check an author's paper on disk (every finding,\n"
    "                                   with line and column), or a paper as it is on the\n"
    "                                   server\n"
    "  status ID                        state of a publication\n"
    "  list [--type T] [--subject S] [--cadence C]\n"
    "                                   published papers, newest first\n"
    "  search QUERY                     papers whose text contains QUERY\n"
    "  subjects                         subjects and their paper counts\n"
    "  backlinks NAME [--strength S]    papers citing the paper NAME\n"
    "  get NAME [-o FILE]               download a published file, verified against its\n"
    "                                   digest (to standard output without -o)\n"
    "  rules                            the rules of the paper format for authors\n"
    "\n"
    "options:\n"
    "  --client PATH   client.json to use; default ./client.json, then\n"
    "                  $XDG_CONFIG_HOME/crv/client.json (~/.config/crv/client.json)\n"
    "  --json          print the server's JSON answer unchanged\n"
    "  -h, --help      print this help\n"
    "\n"
    "exit status: 0 success, 1 refused (server, paper or local file), 2 usage or\n"
    "client.json, 3 network or TLS failure\n";

const std::set<std::string> kValueOptions = {"client",      "type",    "subject",  "lang",
                                             "output",      "o",       "cadence",  "strength",
                                             "publication"};
const std::set<std::string> kSwitches = {"json", "dry-run", "help", "h"};

struct CommandSpec {
  size_t positional;
  std::set<std::string> options;
};

const std::map<std::string, CommandSpec>& commands() {
  static const std::map<std::string, CommandSpec> specs = {
      {"new", {1, {"type", "subject", "lang"}}},
      {"rules", {0, {}}},
      {"publish", {1, {"output", "dry-run"}}},
      {"check", {1, {"publication"}}},
      {"status", {1, {}}},
      {"list", {0, {"type", "subject", "cadence"}}},
      {"search", {1, {}}},
      {"subjects", {0, {}}},
      {"backlinks", {1, {"strength"}}},
      {"get", {1, {"output"}}},
  };
  return specs;
}

int usage(const std::string& message) {
  std::fprintf(stderr, "crv: %s\n(crv --help for usage)\n", message.c_str());
  return kExitUsage;
}

std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v == nullptr ? "" : v;
}

}  // namespace

int Fail(const Status& s) {
  std::fprintf(stderr, "crv: %s\n", s.message().c_str());
  return ExitStatusFor(s);
}

int Run(const std::vector<std::string>& args) {
  Invocation inv;
  std::set<std::string> given;
  bool help = false;
  bool flags_done = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (!flags_done && a == "--") {
      flags_done = true;
      continue;
    }
    if (flags_done || a.size() < 2 || a[0] != '-') {
      if (inv.command.empty()) {
        inv.command = a;
      } else {
        inv.args.push_back(a);
      }
      continue;
    }
    std::string name = a.substr(a[1] == '-' ? 2 : 1);
    std::string value;
    bool has_value = false;
    if (size_t eq = name.find('='); eq != std::string::npos) {
      value = name.substr(eq + 1);
      name = name.substr(0, eq);
      has_value = true;
    }
    if (kSwitches.count(name) != 0) {
      bool on = true;
      if (has_value) {
        if (value == "true") {
          on = true;
        } else if (value == "false") {
          on = false;
        } else {
          return usage("--" + name + " takes no value");
        }
      }
      if (name == "help" || name == "h") {
        help = help || on;
      } else {
        given.insert(name);
        if (name == "json") inv.json = on;
        if (name == "dry-run") inv.dry_run = on;
      }
      continue;
    }
    if (kValueOptions.count(name) == 0) return usage("unknown option " + a);
    if (name == "o") name = "output";
    if (!has_value) {
      if (i + 1 >= args.size()) return usage("option " + a + " needs a value");
      value = args[++i];
    }
    given.insert(name);
    inv.values[name] = value;
  }
  if (help) {
    std::fputs(kUsage, stdout);
    return kExitOk;
  }
  if (inv.command.empty()) {
    std::fputs(kUsage, stderr);
    return kExitUsage;
  }
  auto command = commands().find(inv.command);
  if (command == commands().end()) return usage("unknown command " + inv.command);
  for (const std::string& g : given) {
    if (g == "client" || g == "json") continue;
    if (command->second.options.count(g) == 0) {
      return usage("option --" + g + " does not apply to " + inv.command);
    }
  }
  if (inv.args.size() != command->second.positional) {
    return usage(inv.command + " takes " + std::to_string(command->second.positional) +
                 " argument" + (command->second.positional == 1 ? "" : "s") + ", not " +
                 std::to_string(inv.args.size()));
  }

  if (inv.command == "new") {
    SkeletonOptions options;
    options.title = inv.args[0];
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
  if (!config.ok()) {
    std::fprintf(stderr, "crv: %s\n", config.message().c_str());
    return kExitUsage;
  }
  Result<Endpoint> endpoint = ParseServerUrl(config->server_url);
  if (!endpoint.ok()) {
    std::fprintf(stderr, "crv: %s: %s\n", config->path.c_str(), endpoint.message().c_str());
    return kExitUsage;
  }
  Api api(std::move(config).value(), std::move(endpoint).value());

  if (inv.command == "publish") return CmdPublish(api, inv);
  if (inv.command == "check") return CmdCheck(api, inv);
  if (inv.command == "status") return CmdStatus(api, inv);
  if (inv.command == "list") return CmdList(api, inv);
  if (inv.command == "search") return CmdSearch(api, inv);
  if (inv.command == "subjects") return CmdSubjects(api, inv);
  if (inv.command == "backlinks") return CmdBacklinks(api, inv);
  return CmdGet(api, inv);
}

}  // namespace crv::client
