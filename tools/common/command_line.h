// One way for every tool to read its options, with one set of messages for what it refuses.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessor {

// What a word that does not start with '-' is.
enum class PlainWords {
  kRefused,     // nothing: every argument is an option
  kCollected,   // an operand, wherever it stands (the record file of tessor_replay)
  kEndOptions,  // the start of a command that takes every word after it, as "--" does too
};

struct OptionTable {
  std::vector<std::string> flags;       // options without a value, besides -h and --help
  std::vector<std::string> withValues;  // options that take the next word or "=VALUE"
  PlainWords plainWords = PlainWords::kRefused;
};

struct ParsedCommandLine {
  bool help = false;               // -h or --help came before anything wrong
  std::vector<std::string> words;  // the operands, or the command and its arguments
  std::string error;               // what was wrong, empty when the arguments were accepted
};

// Handles one option: `value` is empty for a flag. Returns the message that refuses it, or "".
using OptionHandler =
    std::function<std::string(const std::string& option, const std::optional<std::string>& value)>;

// Reads the arguments that follow the program name, in their order, and hands each option to
// `apply`. A long option's value may follow as the next argument or after "=" (--moves=50). The
// first refusal ends the reading, and so does -h or --help: what stands after it is not looked at.
ParsedCommandLine parseCommandLine(const std::vector<std::string>& arguments,
                                   const OptionTable& table, const OptionHandler& apply);

// The messages of the options themselves, the same in every tool.
std::string unknownOptionMessage(const std::string& argument);
std::string missingValueMessage(const std::string& option);
std::string emptyValueMessage(const std::string& option);

// --help: the usage on standard output; returns exit status 0.
int showUsage(const std::string& usage);

// A refused command line: what was wrong and how to get the usage, one line on standard error;
// returns exit status 2.
int refuseCommandLine(std::string_view tool, const std::string& reason);

}  // namespace tessor
