/*
 * Turns two static tables, one of options and one of commands, into the behaviour of the `crv`
 * command line: parsing, help text and the bash and zsh completion scripts. ParseCommandLine first
 * reads the words against the option table, then checks the result against the row of the chosen
 * command. HelpText and CompletionScript walk the same tables, so a new row shows up in help and
 * completion without further code. The tables are built on first use and not changed afterwards,
 * and the pointers that FindOption and FindCommand return point into them.
 */
#include "cmd/crv/command_line.h"

#include <algorithm>
#include <set>

namespace crv::client {
namespace {

// A row holds the long name, the short letter (0 for none), the value placeholder, the allowed
// values and the help text. An empty placeholder makes the option a switch. The placeholders FILE
// and PATH also select file name completion in both scripts, so renaming one changes more than the
// help.
const std::vector<OptionInfo>& options() {
  // clang-format off
  static const std::vector<OptionInfo> table = {
      {"client", 0, "PATH", {}, "client.json to use (default ./client.json, then ~/.config/crv/client.json)"},
      {"json", 0, "", {}, "print the server's JSON answer unchanged"},
      {"help", 'h', "", {}, "print help (of the command when one is given)"},
      {"version", 0, "", {}, "print the client's version"},
      {"type", 0, "TYPE", {"paper", "textbook", "newsletter"}, "kind of paper"},
      {"subject", 0, "SUBJECT", {}, "subject, such as 数学 (no slash)"},
      {"lang", 0, "LANG", {}, "language of the paper (default zh-CN)"},
      {"cadence", 0, "CADENCE", {"daily", "weekly"}, "newsletters of this cadence"},
      {"strength", 0, "STRENGTH", {"strong", "medium", "weak"}, "citations of this strength only"},
      {"publication", 0, "ID", {}, "check against the files staged in this publication"},
      {"output", 'o', "FILE", {}, "write the file there (- for standard output)"},
      {"dry-run", 0, "", {}, "check only: nothing is published"},
      {"stage", 0, "", {}, "with --dry-run: stage the linked files so the server checks them too"},
      {"again", 0, "", {}, "publish even when these bytes are already published"},
      {"force", 0, "", {}, "overwrite an existing output file"},
  };
  // clang-format on
  return table;
}

// Each name in a row's option list must exist in options(), because the help and completion code
// dereferences FindOption's result without a null test. The two numbers are the least and greatest
// argument counts. Row order is the order shown in help, in completion and in the unknown-command
// message.
const std::vector<CommandInfo>& commands() {
  // clang-format off
  static const std::vector<CommandInfo> table = {
      {"new", "TITLE", 1, 1, ArgKind::kNone, "print a new paper template (review pending)",
       "The template passes every check but the review; fill it in, set the review result "
       "to passed and publish it.",
       {"type", "subject", "lang"},
       {"crv new --subject 数学 \"格点的计数\" > lattice.html",
        "crv new --type newsletter --subject 周报 \"本周要闻\" > week.html"}},
      {"publish", "PAPER.html", 1, 1, ArgKind::kHtmlFile,
       "check a paper, upload the files it links to and publish it",
       "The paper is checked on this machine first; nothing is sent while that check fails. "
       "Then the linked files are uploaded, the links rewritten to their published names with "
       "their SHA-256, the server checks the paper and it is published. Your file is never "
       "changed. What was published is remembered in .crv-state.json beside the paper; "
       "running the same command again after a failure continues where it stopped.",
       {"dry-run", "stage", "again", "output"},
       {"crv publish paper.html --dry-run", "crv publish paper.html",
        "crv publish paper.html --dry-run -o - > rewritten.html"}},
      {"check", "PAPER.html", 1, 1, ArgKind::kHtmlFile,
       "check a paper as it is, without uploading anything",
       "An author's file is checked on this machine: every finding is printed with its line "
       "and column, the source line and a caret. With --publication the paper is checked by "
       "the server against the files staged in that publication.",
       {"publication"}, {"crv check paper.html"}},
      {"status", "ID", 1, 1, ArgKind::kNone, "state of a publication", "", {},
       {"crv status 0123456789abcdef0123456789abcdef"}},
      {"list", "", 0, 0, ArgKind::kNone, "published papers, newest first", "",
       {"type", "subject", "cadence"},
       {"crv list --subject 数学", "crv list --type newsletter --cadence weekly"}},
      {"search", "QUERY", 1, 1, ArgKind::kNone, "papers whose text contains QUERY", "", {},
       {"crv search 格点"}},
      {"subjects", "", 0, 0, ArgKind::kNone, "subjects and their paper counts", "", {},
       {"crv subjects"}},
      {"backlinks", "PAPER", 1, 1, ArgKind::kNone, "papers citing a paper",
       "PAPER is a published name, its /crv/ path, its full address, or a local file that "
       "crv publish published.",
       {"strength"},
       {"crv backlinks 261215-001-e78576.html --strength strong", "crv backlinks intro.html"}},
      {"get", "FILE", 1, 1, ArgKind::kNone,
       "download a published file, verified against its digest",
       "FILE is a published name, its /crv/ path, its full address, or a local paper that crv "
       "publish published. Without -o the bytes go to standard output; an existing file is "
       "only replaced with --force.",
       {"output", "force"},
       {"crv get 261215-001-e78576.html -o copy.html", "crv get 261215-001-02-a1b2c3.png -o - | display"}},
      {"rules", "", 0, 0, ArgKind::kNone, "the rules of the paper format for authors", "", {},
       {"crv rules | less"}},
      {"help", "[COMMAND]", 0, 1, ArgKind::kCommand, "help on crv or on one command", "", {},
       {"crv help publish"}},
      {"completion", "SHELL", 1, 1, ArgKind::kShell, "print a completion script (bash or zsh)",
       "", {},
       {"source <(crv completion bash)", "crv completion zsh > \"${fpath[1]}/_crv\""}},
  };
  // clang-format on
  return table;
}

// Checked by the parser and listed by both completion scripts. Another shell also needs a branch
// in CompletionScript and a change to the parser's message, which spells the names out.
const std::set<std::string> kShells = {"bash", "zsh"};

std::string joinAllowed(const std::vector<std::string>& values) {
  std::string out;
  for (size_t i = 0; i < values.size(); ++i) {
    // The last separator is " or ", the earlier ones are commas: "paper, textbook or newsletter",
    // but "daily or weekly" for two values. A single value gets no separator.
    if (i > 0) out += i + 1 == values.size() ? " or " : ", ";
    out += values[i];
  }
  return out;
}

std::vector<std::string> commandNames() {
  std::vector<std::string> names;
  for (const CommandInfo& c : commands()) names.push_back(c.name);
  return names;
}

// Decides whether a command accepts an option, given by its long name. The global options and
// `version` fit every command; anything else must be in the command's own list.
bool applies(const CommandInfo* command, const std::string& option) {
  const std::vector<std::string>& global = GlobalOptions();
  if (std::find(global.begin(), global.end(), option) != global.end()) return true;
  // Reached when --version was given but ended up off, as with --version=false; when it is on, the
  // parser returns before this check.
  if (option == "version") return true;
  return command != nullptr && std::find(command->options.begin(), command->options.end(),
                                         option) != command->options.end();
}

std::string optionLabel(const OptionInfo& o) {
  // Four spaces stand in for "-o, ", so the long names line up whether or not there is a short
  // letter.
  std::string label = o.short_name != 0 ? std::string("-") + o.short_name + ", " : "    ";
  label += "--" + o.name;
  if (!o.value.empty()) label += " " + o.value;
  return label;
}

std::string optionHelp(const OptionInfo& o) {
  std::string help = o.help;
  if (!o.allowed.empty()) {
    help += ": ";
    // Appends the choices to the help text, as in "kind of paper: paper|textbook|newsletter".
    for (size_t i = 0; i < o.allowed.size(); ++i) help += (i ? "|" : "") + o.allowed[i];
  }
  return help;
}

// Writes one help entry per name. Every name must be known to FindOption.
void appendOptionLines(std::string& out, const std::vector<std::string>& names) {
  for (const std::string& n : names) {
    const OptionInfo* o = FindOption(n);
    std::string label = "  " + optionLabel(*o);
    // Help text starts at column 26. "--strength STRENGTH" makes a label of 2 + 4 + 19 = 25 bytes
    // and still fits with one space; a label of 26 or more would push its help to the next line,
    // indented to the same column.
    if (label.size() < 26)
      label.resize(26, ' ');
    else
      label += "\n" + std::string(26, ' ');
    out += label + optionHelp(*o) + "\n";
  }
}

// Breaks a paragraph into lines of at most `width` columns (counting bytes; the details
// are English).
std::string wrap(const std::string& text, size_t width) {
  std::string out, line;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find(' ', at);
    if (end == std::string::npos) end = text.size();
    std::string word = text.substr(at, end - at);
    // The 1 is the joining space: with width 80, a 74-byte line still takes a 5-byte word but not
    // a 6-byte one. The test for an empty line keeps a word longer than the width from producing a
    // blank line first; such a word is left whole and overruns.
    if (!line.empty() && line.size() + 1 + word.size() > width) {
      out += line + "\n";
      line.clear();
    }
    line += (line.empty() ? "" : " ") + word;
    at = end + 1;
  }
  if (!line.empty()) out += line + "\n";
  return out;
}

std::string usageLine(const CommandInfo& c) {
  std::string line = "crv " + c.name;
  // Shown only for options of the command's own, so `status` reads "crv status ID" although it
  // accepts the global options too.
  if (!c.options.empty()) line += " [OPTIONS]";
  if (!c.args.empty()) line += " " + c.args;
  return line;
}

// --- completion scripts ---------------------------------------------------------------

std::string words(const std::vector<std::string>& list) {
  std::string out;
  for (const std::string& w : list) out += (out.empty() ? "" : " ") + w;
  return out;
}

// Lists the spellings to offer for completion, long form first and then the short one if there is
// one: "output" gives "--output" and "-o". The names must exist in the option table.
std::vector<std::string> flagSpellings(const std::vector<std::string>& names) {
  std::vector<std::string> out;
  for (const std::string& n : names) {
    const OptionInfo* o = FindOption(n);
    out.push_back("--" + o->name);
    if (o->short_name != 0) out.push_back(std::string("-") + o->short_name);
  }
  return out;
}

// Builds the bash function as text. At completion time it finds the command word, then completes
// an option's value if the previous word calls for one, then offers commands or global flags if no
// command was typed, and last the command's own flags and arguments.
std::string bashScript() {
  // Spellings of the options that take a value. The generated loop needs them to step over that
  // value.
  std::vector<std::string> valued;
  for (const OptionInfo& o : options()) {
    if (o.value.empty()) continue;
    valued.push_back("--" + o.name);
    if (o.short_name != 0) valued.push_back(std::string("-") + o.short_name);
  }
  std::vector<std::string> global = GlobalOptions();
  global.push_back("version");
  std::string s;
  s += "# bash completion for crv (generated by: crv completion bash)\n";
  s += "_crv() {\n";
  s += "  local cur=\"${COMP_WORDS[COMP_CWORD]}\" prev=\"${COMP_WORDS[COMP_CWORD-1]}\"\n";
  s += "  local cmd=\"\" i\n";
  // Looks for the command among the words before the cursor. In `crv --client my.json publish`,
  // the extra i++ skips my.json, which would otherwise be taken for the command. The valued
  // options must come before the `-*` pattern, since the first matching case wins.
  s += "  for ((i = 1; i < COMP_CWORD; i++)); do\n";
  s += "    case \"${COMP_WORDS[i]}\" in\n";
  s += "      " + [&] {
    std::string alt;
    for (const std::string& v : valued) alt += (alt.empty() ? "" : "|") + v;
    return alt;
  }() + ") ((i++)) ;;\n";
  s += "      -*) ;;\n";
  s += "      *) cmd=\"${COMP_WORDS[i]}\"; break ;;\n";
  s += "    esac\n";
  s += "  done\n";
  s += "  case \"$prev\" in\n";
  // Each branch returns, so a value is completed the same way before and after the command word.
  // Fixed choices become a word list, FILE and PATH complete file names, and other values get no
  // suggestions.
  for (const OptionInfo& o : options()) {
    if (o.value.empty()) continue;
    std::string pattern = "--" + o.name;
    if (o.short_name != 0) pattern += std::string("|-") + o.short_name;
    if (!o.allowed.empty()) {
      s += "    " + pattern + ") COMPREPLY=($(compgen -W \"" + words(o.allowed) +
           "\" -- \"$cur\")); return ;;\n";
    } else if (o.value == "FILE" || o.value == "PATH") {
      s += "    " + pattern + ") COMPREPLY=($(compgen -f -- \"$cur\")); return ;;\n";
    } else {
      s += "    " + pattern + ") COMPREPLY=(); return ;;\n";
    }
  }
  s += "  esac\n";
  s += "  if [[ -z \"$cmd\" ]]; then\n";
  s += "    if [[ \"$cur\" == -* ]]; then\n";
  s += "      COMPREPLY=($(compgen -W \"" + words(flagSpellings(global)) + "\" -- \"$cur\"))\n";
  s += "    else\n";
  s += "      COMPREPLY=($(compgen -W \"" + words(commandNames()) + "\" -- \"$cur\"))\n";
  s += "    fi\n";
  s += "    return\n";
  s += "  fi\n";
  s += "  local opts=\"\" args=\"\"\n";
  s += "  case \"$cmd\" in\n";
  for (const CommandInfo& c : commands()) {
    std::vector<std::string> own = c.options;
    // Both calls return a reference to the same static vector, which is what makes this begin and
    // end a valid pair.
    own.insert(own.end(), GlobalOptions().begin(), GlobalOptions().end());
    s += "    " + c.name + ") opts=\"" + words(flagSpellings(own)) + "\"";
    switch (c.arg_kind) {
      // `html` is a marker, not a word to offer. The script tests for it before treating args as a
      // word list, so a list consisting of just "html" would be mistaken for it.
      case ArgKind::kHtmlFile: s += "; args=html"; break;
      case ArgKind::kCommand: s += "; args=\"" + words(commandNames()) + "\""; break;
      case ArgKind::kShell:
        s += "; args=\"" + words({kShells.begin(), kShells.end()}) + "\"";
        break;
      case ArgKind::kNone: break;
    }
    s += " ;;\n";
  }
  s += "  esac\n";
  s += "  if [[ \"$cur\" == -* ]]; then\n";
  s += "    COMPREPLY=($(compgen -W \"$opts\" -- \"$cur\"))\n";
  s += "  elif [[ \"$args\" == html ]]; then\n";
  // The -X pattern drops names that do not end in .html, which would drop directories too; compgen
  // -d adds those back so the user can descend into them.
  s += "    COMPREPLY=($(compgen -f -X '!*.html' -- \"$cur\") $(compgen -d -- \"$cur\"))\n";
  s += "  elif [[ -n \"$args\" ]]; then\n";
  s += "    COMPREPLY=($(compgen -W \"$args\" -- \"$cur\"))\n";
  s += "  fi\n";
  s += "}\n";
  s += "complete -o filenames -F _crv crv\n";
  return s;
}

// Text inside a zsh _arguments description: brackets and colons would end it.
std::string zshText(std::string text) {
  // The result is placed inside single-quoted shell words, so a quote has to close the string, add
  // an escaped quote and reopen it: "server's" becomes "server'\''s". Square brackets turn into
  // round ones, and colons get a backslash.
  std::string out;
  for (char c : text) {
    if (c == '[')
      out += '(';
    else if (c == ']')
      out += ')';
    else if (c == ':')
      out += "\\:";
    else if (c == '\'')
      out += "'\\''";
    else
      out += c;
  }
  return out;
}

// Builds one _arguments specification, already quoted for the script. A switch has no action part;
// a valued option adds its placeholder and a way to complete it, such as ":TYPE:(paper textbook
// newsletter)".
std::string zshArgument(const OptionInfo& o) {
  std::string arg;
  std::string desc = "[" + zshText(o.help) + "]";
  std::string action;
  if (!o.value.empty()) {
    if (!o.allowed.empty()) {
      action = ":" + zshText(o.value) + ":(" + words(o.allowed) + ")";
    } else if (o.value == "FILE" || o.value == "PATH") {
      action = ":" + o.value + ":_files";
    } else {
      // The single space as action tells zsh that a value is expected but that there is nothing to
      // suggest.
      action = ":" + o.value + ": ";
    }
  }
  if (o.short_name != 0) {
    std::string s(1, o.short_name);
    // For `output` this starts with '(-o --output)'{-o,--output}'[. The braces stay outside the
    // quotes so that zsh expands them into two specifications, and the list in parentheses stops
    // one spelling from being offered once the other is present.
    arg = "'(-" + s + " --" + o.name + ")'{-" + s + ",--" + o.name + "}'" + desc + action + "'";
  } else {
    arg = "'--" + o.name + desc + action + "'";
  }
  return arg;
}

std::string zshScript() {
  std::string s;
  // compinit looks for the #compdef tag on the first line, so nothing may be written before it.
  s += "#compdef crv\n";
  s += "# zsh completion for crv (generated by: crv completion zsh)\n";
  s += "_crv() {\n";
  // _arguments -C changes curcontext and sets state and line; declaring them local keeps those
  // changes out of the user's shell.
  s += "  local curcontext=\"$curcontext\" state line\n";
  s += "  local -a commands\n";
  s += "  commands=(\n";
  for (const CommandInfo& c : commands()) s += "    '" + c.name + ":" + zshText(c.summary) + "'\n";
  s += "  )\n";
  s += "  _arguments -C";
  for (const std::string& g : GlobalOptions()) s += " \\\n    " + zshArgument(*FindOption(g));
  s += " \\\n    " + zshArgument(*FindOption("version"));
  // The first word goes to the `command` state and the rest to `argument`. The double colon after
  // the star narrows the word list to the normal arguments, so the nested _arguments call sees the
  // command as its first word and counts the paper or shell name as argument 1.
  s += " \\\n    '1:command:->command' \\\n    '*::argument:->argument'\n";
  s += "  case $state in\n";
  s += "    command) _describe -t commands 'crv command' commands ;;\n";
  s += "    argument)\n";
  s += "      case $line[1] in\n";
  for (const CommandInfo& c : commands()) {
    s += "        " + c.name + ")\n          _arguments";
    for (const std::string& n : c.options) s += " \\\n            " + zshArgument(*FindOption(n));
    for (const std::string& g : GlobalOptions())
      s += " \\\n            " + zshArgument(*FindOption(g));
    switch (c.arg_kind) {
      case ArgKind::kHtmlFile: s += " \\\n            '1:paper:_files -g \"*.html\"'"; break;
      case ArgKind::kCommand:
        s += " \\\n            '1:command:(" + words(commandNames()) + ")'";
        break;
      case ArgKind::kShell:
        s += " \\\n            '1:shell:(" + words({kShells.begin(), kShells.end()}) + ")'";
        break;
      case ArgKind::kNone:
        // Commands without a special argument kind show their placeholder as a hint, such as
        // TITLE; those that take no argument, like `list`, get no entry.
        if (c.max_args > 0) s += " \\\n            '1:" + zshText(c.args) + ": '";
        break;
    }
    s += "\n          ;;\n";
  }
  s += "      esac\n";
  s += "      ;;\n";
  s += "  esac\n";
  s += "}\n";
  // When zsh autoloads the file as _crv, the first call runs this body, which redefines _crv; this
  // line then performs the completion that was asked for.
  s += "_crv \"$@\"\n";
  return s;
}

}  // namespace

const std::vector<CommandInfo>& Commands() { return commands(); }

// `version` is left out on purpose of this list's users: code that wants it adds it to a copy, so
// it appears in the general help but not in the help of a command.
const std::vector<std::string>& GlobalOptions() {
  static const std::vector<std::string> names = {"client", "json", "help"};
  return names;
}

// Matches the exact long name without dashes; short letters are not found here. Returns null for
// an unknown name. The pointer refers to the static table and must not be freed.
const OptionInfo* FindOption(const std::string& name) {
  for (const OptionInfo& o : options()) {
    if (o.name == name) return &o;
  }
  return nullptr;
}

const CommandInfo* FindCommand(const std::string& name) {
  for (const CommandInfo& c : commands()) {
    if (c.name == name) return &c;
  }
  return nullptr;
}

// Works in two passes. The loop sorts words into command, arguments, switches and values and
// rejects unknown options and bad values; the checks after it need the command. Options may
// therefore stand on either side of the command: `crv --strength strong list` is refused only once
// `list` is known.
Result<Invocation> ParseCommandLine(const std::vector<std::string>& args) {
  Invocation inv;
  // Long names of the options seen, including those given by their short letter, kept until the
  // command is known.
  std::vector<std::string> given;
  bool flags_done = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (!flags_done && a == "--") {
      flags_done = true;
      continue;
    }
    // "-" alone is a value (standard output), never an option.
    if (flags_done || a.size() < 2 || a[0] != '-') {
      // The first word that is not an option is the command and later ones are its arguments.
      // After "--" this also holds for words starting with a dash, so a title such as "-x" can be
      // passed.
      if (inv.command.empty()) {
        inv.command = a;
      } else {
        inv.args.push_back(a);
      }
      continue;
    }
    const bool long_form = a[1] == '-';
    std::string name = a.substr(long_form ? 2 : 1);
    std::string value;
    bool has_value = false;
    // Splits at the first equals sign, so a value may contain more of them. This works for short
    // options too: -o=copy.html is accepted, while -ocopy.html is an unknown option because a
    // short name must be one letter.
    if (size_t eq = name.find('='); eq != std::string::npos) {
      value = name.substr(eq + 1);
      name = name.substr(0, eq);
      has_value = true;
    }
    const OptionInfo* option = nullptr;
    if (long_form) {
      option = FindOption(name);
    } else if (name.size() == 1) {
      for (const OptionInfo& o : options()) {
        if (o.short_name == name[0]) option = &o;
      }
    }
    if (option == nullptr) return Status::Error("unknown option " + a);
    given.push_back(option->name);
    if (option->value.empty()) {
      bool on = true;
      if (has_value) {
        if (value == "true") {
          on = true;
        } else if (value == "false") {
          on = false;
        } else {
          return Status::Error("--" + option->name + " takes no value");
        }
      }
      // A repeated option overwrites the earlier setting, so --json --json=false ends up off. The
      // four switches below are also copied to fields of their own.
      inv.switches[option->name] = on;
      if (option->name == "help") inv.help = on;
      if (option->name == "version") inv.version = on;
      if (option->name == "json") inv.json = on;
      if (option->name == "dry-run") inv.dry_run = on;
      continue;
    }
    if (!has_value) {
      if (i + 1 >= args.size()) return Status::Error("option " + a + " needs a value");
      // Takes the next word whatever it looks like, which lets `-o -` mean standard output; it
      // also means `--client --json` uses "--json" as the path.
      value = args[++i];
    }
    if (!option->allowed.empty() &&
        std::find(option->allowed.begin(), option->allowed.end(), value) == option->allowed.end()) {
      return Status::Error("--" + option->name + " must be " + joinAllowed(option->allowed) +
                           ", not \"" + value + "\"");
    }
    inv.values[option->name] = value;
  }
  // Help and version skip the checks below, so `crv publish --help` works without a paper. The
  // command may then be empty or unknown, and the caller has to cope with that; HelpText answers
  // an unknown name with nullopt.
  if (inv.help || inv.version) return inv;
  if (inv.command.empty()) return Status::Error("no command given");
  const CommandInfo* command = FindCommand(inv.command);
  if (command == nullptr) {
    return Status::Error("unknown command " + inv.command + "; the commands are " +
                         joinAllowed(commandNames()));
  }
  for (const std::string& g : given) {
    if (!applies(command, g))
      return Status::Error("option --" + g + " does not apply to " + inv.command);
  }
  if (inv.args.size() < command->min_args || inv.args.size() > command->max_args) {
    // Gives "list takes 0 arguments, not 1" for a fixed count and "help takes 0 to 1 argument, not
    // 2" for a range.
    std::string expected =
        command->min_args == command->max_args
            ? std::to_string(command->min_args)
            : std::to_string(command->min_args) + " to " + std::to_string(command->max_args);
    return Status::Error(inv.command + " takes " + expected + " argument" +
                         (command->max_args == 1 ? "" : "s") + ", not " +
                         std::to_string(inv.args.size()));
  }
  for (const std::string& arg : inv.args) {
    if (arg.empty()) return Status::Error(inv.command + " needs a non-empty " + command->args);
  }
  // Indexing args[0] relies on the count check above, as `completion` requires one argument.
  // `help` may have none, hence the test for empty in the next check.
  if (command->arg_kind == ArgKind::kShell && kShells.count(inv.args[0]) == 0) {
    return Status::Error("completion is available for bash or zsh, not \"" + inv.args[0] + "\"");
  }
  if (command->arg_kind == ArgKind::kCommand && !inv.args.empty() &&
      FindCommand(inv.args[0]) == nullptr) {
    return Status::Error("unknown command " + inv.args[0] + "; the commands are " +
                         joinAllowed(commandNames()));
  }
  return inv;
}

// An empty name gives the general page and a command's name gives its own page; an unknown name
// gives nullopt.
std::optional<std::string> HelpText(const std::string& name) {
  if (name.empty()) {
    std::string out = "usage: crv [--client PATH] [--json] COMMAND [ARGS]\n\ncommands:\n";
    for (const CommandInfo& c : commands()) {
      std::string label = "  " + c.name + (c.args.empty() ? "" : " " + c.args);
      // Same 26-column layout as the option lines, so both lists align on the general page.
      if (label.size() < 26)
        label.resize(26, ' ');
      else
        label += "\n" + std::string(26, ' ');
      out += label + c.summary + "\n";
    }
    out += "\noptions:\n";
    std::vector<std::string> global = GlobalOptions();
    global.push_back("version");
    appendOptionLines(out, global);
    out +=
        "\ncrv help COMMAND (or crv COMMAND --help) shows a command's options and examples.\n"
        "exit status: 0 success, 1 refused (server, paper or local file), 2 usage or\n"
        "client.json, 3 network or TLS failure\n";
    return out;
  }
  const CommandInfo* c = FindCommand(name);
  if (c == nullptr) return std::nullopt;
  std::string out = "usage: " + usageLine(*c) + "\n\n" + c->summary + "\n";
  if (!c->details.empty()) out += "\n" + wrap(c->details, 80);
  if (!c->options.empty()) {
    out += "\noptions:\n";
    appendOptionLines(out, c->options);
  }
  out += "\nglobal options:\n";
  appendOptionLines(out, GlobalOptions());
  if (!c->examples.empty()) {
    out += "\nexamples:\n";
    for (const std::string& e : c->examples) out += "  " + e + "\n";
  }
  return out;
}

// Returns nullopt for a shell other than these two; ParseCommandLine already refuses such a name
// for the `completion` command.
std::optional<std::string> CompletionScript(const std::string& shell) {
  if (shell == "bash") return bashScript();
  if (shell == "zsh") return zshScript();
  return std::nullopt;
}

}  // namespace crv::client
