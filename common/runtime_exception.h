#pragma once

// The one error type of the judge, the rules library and the tools.

#include <initializer_list>
#include <stdexcept>
#include <string>
#include <string_view>

#include "common/match_endings.h"

namespace tessor {

// Carries the finished Czech message and, for an error that ends a match, its kind in the
// catalogue of endings. Nothing is printed where it is thrown: the judge's entry turns it into the
// end message of the report, and each tool's main (and the Python module) reports it its own way.
class RuntimeException : public std::runtime_error {
 public:
  // An ending of the catalogue, its text rendered there with the values of its fields.
  explicit RuntimeException(EndingKind kind, std::initializer_list<std::string_view> values = {})
      : std::runtime_error(endingText(kind, values)), kind_(kind) {}
  // A tool's own error, which is no ending of a match.
  explicit RuntimeException(const std::string& message)
      : std::runtime_error(message), kind_(EndingKind::kUnlisted) {}

  EndingKind kind() const { return kind_; }

 private:
  EndingKind kind_;
};

}  // namespace tessor
