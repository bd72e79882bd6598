#include "tools/board/command_line.h"

#include <cstdint>
#include <limits>
#include <optional>

namespace tessor {
namespace {

// Digits only: a sign, spaces or a base prefix in a seed are more likely a slip than intent, and
// std::stoull would quietly wrap "-1" to the largest seed.
std::optional<std::uint64_t> parseUnsigned(const std::string& text) {
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (const char ch : text) {
    if (ch < '0' || ch > '9') return std::nullopt;
    const std::uint64_t digit = static_cast<std::uint64_t>(ch - '0');
    if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

std::string numberError(const std::string& option, const std::string& value) {
  return "Hodnota '" + value + "' volby " + option + " neni cele nezaporne cislo!";
}

std::string refillLengthError(const std::string& option, const std::string& value) {
  return "Delka doplnovaci rady musi byt " + std::to_string(kMinRefillLength) + " az " +
         std::to_string(kMaxUsefulRefillLength) + ", volba " + option + " ma hodnotu '" + value +
         "'!";
}

// Sets the length and returns an empty string, or returns the message.
std::string parseRefillLength(const std::string& option, const std::string& value,
                              std::size_t& length) {
  const std::optional<std::uint64_t> number = parseUnsigned(value);
  if (!number) return numberError(option, value);
  if (*number < kMinRefillLength || *number > kMaxUsefulRefillLength) {
    return refillLengthError(option, value);
  }
  length = static_cast<std::size_t>(*number);
  return "";
}

bool takesValue(const std::string& option) {
  return option == "--seed" || option == "--refill" || option == "--refill-min" ||
         option == "--refill-max" || option == "--output" || option == "-o";
}

// Applies one option with its value; returns the message when it is refused.
std::string applyOption(const std::string& option, const std::string& value,
                        BoardToolRequest& request) {
  GeneratorOptions& generator = request.generator;
  if (option == "--seed") {
    const std::optional<std::uint64_t> seed = parseUnsigned(value);
    if (!seed) return numberError(option, value);
    generator.seed = *seed;
    return "";
  }
  if (option == "--refill") {
    const std::string error = parseRefillLength(option, value, generator.minRefillLength);
    generator.maxRefillLength = generator.minRefillLength;
    return error;
  }
  if (option == "--refill-min") return parseRefillLength(option, value, generator.minRefillLength);
  if (option == "--refill-max") return parseRefillLength(option, value, generator.maxRefillLength);
  if (value.empty()) return "Volba " + option + " vyzaduje jmeno souboru!";
  request.outputPath = value;
  return "";
}

}  // namespace

BoardToolParse parseBoardToolArguments(const std::vector<std::string>& arguments) {
  BoardToolParse parse;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    std::string option = arguments[i];
    std::optional<std::string> value;
    if (const std::size_t equals = option.find('=');
        option.starts_with("--") && equals != std::string::npos) {
      value = option.substr(equals + 1);
      option.resize(equals);
    }
    if (option == "--help" || option == "-h") {
      parse.request.showHelp = true;
      continue;
    }
    if (option == "--require-move" && !value) {
      parse.request.generator.requireValidMove = true;
      continue;
    }
    if (!takesValue(option)) {
      parse.error = "Neznama volba '" + arguments[i] + "'! Napoveda: tessor_board --help";
      return parse;
    }
    if (!value) {
      if (i + 1 == arguments.size()) {
        parse.error = "Volba " + option + " vyzaduje hodnotu!";
        return parse;
      }
      value = arguments[++i];
    }
    parse.error = applyOption(option, *value, parse.request);
    if (!parse.error.empty()) return parse;
  }
  const GeneratorOptions& generator = parse.request.generator;
  if (generator.minRefillLength > generator.maxRefillLength) {
    parse.error =
        "Nejkratsi doplnovaci rada (--refill-min " + std::to_string(generator.minRefillLength) +
        ") je delsi nez nejdelsi (--refill-max " + std::to_string(generator.maxRefillLength) + ")!";
  }
  return parse;
}

std::string boardToolUsage() {
  const GeneratorOptions defaults;
  return "Pouziti: tessor_board [volby]\n"
         "Zapise soubor s herni plochou pro tessor_judge: 8 radku plochy bez stejnobarevne "
         "trojice\n"
         "a 8 radku doplnovacich kamenu. Stejne volby daji vzdy stejny soubor.\n"
         "\n"
         "  --seed N          seminko, 0 az 18446744073709551615 (vychozi " +
         std::to_string(defaults.seed) +
         ")\n"
         "  --refill N        delka vsech doplnovacich rad\n"
         "  --refill-min N    nejkratsi doplnovaci rada (vychozi " +
         std::to_string(defaults.minRefillLength) +
         ")\n"
         "  --refill-max N    nejdelsi doplnovaci rada (vychozi " +
         std::to_string(defaults.maxRefillLength) +
         ")\n"
         "                    delky jsou " +
         std::to_string(kMinRefillLength) + " az " + std::to_string(kMaxUsefulRefillLength) +
         "; delku kazde rady vybere seminko z tohoto rozsahu\n"
         "  --require-move    plocha musi nabizet alespon jeden platny tah\n"
         "  -o, --output SOUBOR\n"
         "                    zapsat do souboru misto na standardni vystup\n"
         "  -h, --help        vypsat tuto napovedu\n"
         "\n"
         "Navratovy kod: 0 po zapsani souboru, 1 kdyz soubor nelze zapsat, 2 pri chybne volbe.\n";
}

}  // namespace tessor
