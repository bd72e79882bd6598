/*
 * Reads a tool's arguments against its OptionTable and holds the shared messages and exit
 * statuses. parseCommandLine splits off each option's value and passes both to the tool's handler;
 * the first non-empty message, or a request for help, ends the reading.
 */
#include "tools/common/command_line.h"

#include <algorithm>
#include <cstdio>

namespace tessor {
namespace {

constexpr int kExitHelp = 0;
constexpr int kExitBadCommandLine = 2;

bool isIn(const std::vector<std::string>& names, const std::string& name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

}  // namespace

std::string unknownOptionMessage(const std::string& argument) {
  return "Neznama volba '" + argument + "'!";
}

std::string missingValueMessage(const std::string& option) {
  return "Volba " + option + " vyzaduje hodnotu!";
}

std::string emptyValueMessage(const std::string& option) {
  return "Volba " + option + " vyzaduje neprazdnou hodnotu!";
}

ParsedCommandLine parseCommandLine(const std::vector<std::string>& arguments,
                                   const OptionTable& table, const OptionHandler& apply) {
  ParsedCommandLine parsed;
  const bool commandFollows = table.plainWords == PlainWords::kEndOptions;
  std::size_t i = 0;
  for (; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    if (commandFollows && argument == "--") {
      ++i;
      break;
    }
    // Under kRefused a plain word goes on to the option checks, which report it as unknown.
    if (!argument.starts_with('-') && table.plainWords != PlainWords::kRefused) {
      // i stays on this word, so the copy after the loop starts with the command itself.
      if (commandFollows) break;
      parsed.words.push_back(argument);
      continue;
    }
    std::string option = argument;
    std::optional<std::string> value;
    // Only long options are split, at the first '=': --output=a=b gives the value "a=b", while
    // -o=a stays whole and is unknown.
    if (const std::size_t equals = option.find('=');
        option.starts_with("--") && equals != std::string::npos) {
      value = option.substr(equals + 1);
      option.resize(equals);
    }
    if ((option == "--help" || option == "-h") && !value) {
      parsed.help = true;
      return parsed;
    }
    // A flag written with "=VALUE" fails this test and ends up as an unknown option.
    if (isIn(table.flags, option) && !value) {
      parsed.error = apply(option, std::nullopt);
    } else if (!isIn(table.withValues, option)) {
      parsed.error = unknownOptionMessage(argument);
    } else if (!value && i + 1 == arguments.size()) {
      parsed.error = missingValueMessage(option);
    } else {
      // The next word is taken whatever it looks like: "--seed --help" passes "--help" as the
      // seed. The increment keeps the loop from reading it again.
      parsed.error = apply(option, value ? *value : arguments[++i]);
    }
    if (!parsed.error.empty()) return parsed;
  }
  // Adds nothing when the loop ran to its end, since i then equals the size.
  parsed.words.insert(parsed.words.end(), arguments.begin() + static_cast<std::ptrdiff_t>(i),
                      arguments.end());
  return parsed;
}

int showUsage(const std::string& usage) {
  std::fwrite(usage.data(), 1, usage.size(), stdout);
  std::fflush(stdout);
  return kExitHelp;
}

int refuseCommandLine(std::string_view tool, const std::string& reason) {
  std::fprintf(stderr, "%s Napoveda: %.*s --help\n", reason.c_str(), static_cast<int>(tool.size()),
               tool.data());
  return kExitBadCommandLine;
}

}  // namespace tessor
