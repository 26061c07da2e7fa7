/*
 * Turns command-line arguments into a ParseOutcome and renders the usage text, both driven by the
 * table kFlags. ParseFlags walks the arguments from left to right, looks each name up with
 * findFlag and stores text values through assign, so a later value replaces an earlier one. Help
 * or an error ends the walk at once, while a positional argument or "--" ends it with the flags
 * gathered so far.
 */
#include "cmd/crv-server/flags.h"

#include <string_view>

namespace crv::cmd {
namespace {

enum class FlagKind { kText, kSwitch };

struct FlagDef {
  std::string_view name;
  FlagKind kind;
  std::string_view help;
  std::string_view default_text;  // as shown in the usage listing
};

// The defaults here are only printed; the ones in force are the member initialisers of Flags, so
// change both together. A new text flag also needs a branch in assign.
constexpr FlagDef kFlags[] = {
    {"config", FlagKind::kText, "private server configuration", "\"server.json\""},
    {"init", FlagKind::kText, "initialize a new private instance directory", "\"\""},
    {"origin", FlagKind::kText, "public origin for --init", "\"http://127.0.0.1:8080\""},
    {"listen", FlagKind::kText, "listen address (host:port) for --init", "\"127.0.0.1:8080\""},
    {"version", FlagKind::kSwitch, "show version", "false"},
};

const FlagDef* findFlag(std::string_view name) {
  for (const FlagDef& f : kFlags) {
    if (f.name == name) return &f;
  }
  return nullptr;
}

// Accepts the usual spellings of a boolean switch value.
bool parseSwitch(std::string_view v, bool* out) {
  if (v == "1" || v == "t" || v == "T" || v == "true" || v == "TRUE" || v == "True") {
    *out = true;
    return true;
  }
  if (v == "0" || v == "f" || v == "F" || v == "false" || v == "FALSE" || v == "False") {
    *out = false;
    return true;
  }
  return false;
}

void assign(Flags& flags, std::string_view name, std::string value) {
  if (name == "config") {
    flags.config = std::move(value);
  } else if (name == "init") {
    flags.init = std::move(value);
  } else if (name == "origin") {
    flags.origin = std::move(value);
  } else if (name == "listen") {
    flags.listen = std::move(value);
  }
}

ParseOutcome fail(std::string message) {
  ParseOutcome out;
  out.kind = ParseOutcome::Kind::kError;
  out.error = std::move(message);
  return out;
}

}  // namespace

ParseOutcome ParseFlags(const std::vector<std::string>& args) {
  ParseOutcome out;
  for (size_t i = 0; i < args.size(); ++i) {
    std::string_view arg = args[i];
    if (arg.size() < 2 || arg[0] != '-') break;  // positional (a lone "-" included)
    size_t dashes = 1;
    if (arg[1] == '-') {
      if (arg.size() == 2) break;  // "--" ends the flags
      dashes = 2;
    }
    std::string_view body = arg.substr(dashes);
    // Refuses a third dash and a missing name: "---config=x" leaves "-config=x" here, and "-=x"
    // leaves "=x".
    if (body.empty() || body[0] == '-' || body[0] == '=') {
      return fail("bad flag syntax: " + std::string(arg));
    }
    std::string_view name = body;
    std::string_view value;
    bool has_value = false;
    // Only the first '=' splits, so "--config=a=b" gives the value "a=b".
    if (size_t eq = body.find('='); eq != std::string_view::npos) {
      name = body.substr(0, eq);
      value = body.substr(eq + 1);
      has_value = true;
    }
    const FlagDef* def = findFlag(name);
    if (def == nullptr) {
      // Asked only after the table lookup fails, and on the name without its value, so "-help=x"
      // asks for help too.
      if (name == "h" || name == "help") {
        out.kind = ParseOutcome::Kind::kHelp;
        return out;
      }
      return fail("flag provided but not defined: -" + std::string(name));
    }
    if (def->kind == FlagKind::kSwitch) {
      bool on = true;
      if (has_value && !parseSwitch(value, &on)) {
        return fail("invalid boolean value \"" + std::string(value) + "\" for -" +
                    std::string(name));
      }
      // version is the only switch in kFlags, so the name is not consulted; a second switch would
      // need a dispatch here.
      out.flags.version = on;
      continue;
    }
    if (!has_value) {
      if (i + 1 >= args.size()) return fail("flag needs an argument: -" + std::string(name));
      // The next argument is taken whatever it looks like, even with a leading dash, and the
      // increment keeps it from being parsed as a flag.
      value = args[++i];
    }
    assign(out.flags, name, std::string(value));
  }
  return out;
}

std::string Usage() {
  std::string text = "Usage: crv-server [flags]\n";
  for (const FlagDef& f : kFlags) {
    std::string head = "  --" + std::string(f.name);
    if (f.kind == FlagKind::kText) head += " string";
    // Pads the head to a 20-character column: "  --config string" has 17 characters and gets 3
    // spaces. A head longer than 20 would be cut.
    head.resize(20, ' ');
    text += head + std::string(f.help) + " (default " + std::string(f.default_text) + ")\n";
  }
  return text;
}

}  // namespace crv::cmd
