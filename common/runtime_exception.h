#pragma once

#include <stdexcept>
#include <string>

namespace tessor {

// The one error type of a match. It carries the finished Czech message; whoever finds a fault
// builds the whole text, and only the judge entry catches it and turns it into the end message.
class RuntimeException : public std::runtime_error {
 public:
  explicit RuntimeException(const std::string& message) : std::runtime_error(message) {}
};

}  // namespace tessor
