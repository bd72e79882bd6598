/*
 * Turns tessor_board's arguments into a BoardToolRequest and builds its help text.
 * parseCommandLine walks the arguments and calls applyOption for each option it knows, which
 * stores the value straight in the request or returns a message that ends the reading. The rule
 * that spans two options, shortest refill length against longest, is checked once the reading is
 * over.
 */
#include "tools/board/command_line.h"

#include <cstdint>
#include <optional>

#include "tools/common/command_line.h"
#include "tools/common/whole_number.h"

namespace tessor {
namespace {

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
  const std::optional<std::uint64_t> number = parseWholeNumber(value);
  if (!number) return numberError(option, value);
  // Compared as 64 bits, before the cast, so a huge number is refused and not cut down where
  // size_t is narrower. A refused value leaves length as it was.
  if (*number < kMinRefillLength || *number > kMaxUsefulRefillLength) {
    return refillLengthError(option, value);
  }
  length = static_cast<std::size_t>(*number);
  return "";
}

// Applies one option with its value; returns the message when it is refused.
std::string applyOption(const std::string& option, const std::optional<std::string>& given,
                        BoardToolRequest& request) {
  GeneratorOptions& generator = request.generator;
  if (option == "--require-move") {
    generator.requireValidMove = true;
    return "";
  }
  // Only the flag above arrives without a value; parseCommandLine refuses the other options itself
  // when theirs is missing, so there is a value to dereference here.
  const std::string& value = *given;
  if (option == "--seed") {
    const std::optional<std::uint64_t> seed = parseWholeNumber(value);
    if (!seed) return numberError(option, value);
    generator.seed = *seed;
    return "";
  }
  if (option == "--refill") {
    // Sets both bounds, and a later option can still move one of them: --refill 100 --refill-max
    // 200 gives 100 to 200.
    const std::string error = parseRefillLength(option, value, generator.minRefillLength);
    generator.maxRefillLength = generator.minRefillLength;
    return error;
  }
  if (option == "--refill-min") return parseRefillLength(option, value, generator.minRefillLength);
  if (option == "--refill-max") return parseRefillLength(option, value, generator.maxRefillLength);
  // Only --output and -o get this far. An empty path in the request means standard output, so
  // "--output=" is refused and does not quietly print the board.
  if (value.empty()) return "Volba " + option + " vyzaduje jmeno souboru!";
  request.outputPath = value;
  return "";
}

}  // namespace

BoardToolParse parseBoardToolArguments(const std::vector<std::string>& arguments) {
  // plainWords keeps its default, kRefused, so a stray word is reported as an unknown option.
  static const OptionTable options = {
      {"--require-move"}, {"--seed", "--refill", "--refill-min", "--refill-max", "--output", "-o"}};
  BoardToolParse parse;
  const ParsedCommandLine parsed = parseCommandLine(
      arguments, options,
      [&parse](const std::string& option, const std::optional<std::string>& value) {
        return applyOption(option, value, parse.request);
      });
  parse.request.showHelp = parsed.help;
  parse.error = parsed.error;
  // Help leaves the later options unread, so the bounds may be half set: "--refill-min 100 --help"
  // would otherwise fail against the default maximum of 64.
  if (parsed.help || !parse.error.empty()) return parse;
  const GeneratorOptions& generator = parse.request.generator;
  // Checked after the last option because the two may come in either order. --refill-min 100 alone
  // is refused, as the maximum stays 64; generateBoard subtracts these unsigned lengths and relies
  // on this order.
  if (generator.minRefillLength > generator.maxRefillLength) {
    parse.error =
        "Nejkratsi doplnovaci rada (--refill-min " + std::to_string(generator.minRefillLength) +
        ") je delsi nez nejdelsi (--refill-max " + std::to_string(generator.maxRefillLength) + ")!";
  }
  return parse;
}

std::string boardToolUsage() {
  // The help takes its defaults from a fresh GeneratorOptions, so it follows the header when they
  // change.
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
