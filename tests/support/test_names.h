#pragma once

// Readable names for the cases of parametrised tests, so that ctest and a failure name the case
// by what it feeds in instead of by a dump of its bytes.

#include <cstdio>
#include <string>
#include <string_view>

namespace testing_names {

// Letters and digits stay, a space becomes '_', line ends and other bytes are spelled out
// (CR, LF, TAB, x0B); the case's index in front keeps names unique and in their order.
inline std::string bytesName(std::size_t index, std::string_view bytes) {
  char prefix[16];
  std::snprintf(prefix, sizeof prefix, "N%02zu", index);
  std::string name = prefix;
  if (bytes.empty()) return name + "_Empty";
  name += '_';
  for (const char ch : bytes) {
    const auto byte = static_cast<unsigned char>(ch);
    if ((ch >= '0' && ch <= '9') || (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z')) {
      name += ch;
    } else if (ch == ' ') {
      name += '_';
    } else if (ch == '\r') {
      name += "CR";
    } else if (ch == '\n') {
      name += "LF";
    } else if (ch == '\t') {
      name += "TAB";
    } else if (ch == '+') {
      name += "Plus";
    } else if (ch == '-') {
      name += "Minus";
    } else {
      char hex[8];
      std::snprintf(hex, sizeof hex, "x%02X", byte);
      name += hex;
    }
  }
  // GoogleTest refuses very long names in some reporters; the index keeps a cut name unique.
  if (name.size() > 60) name.resize(60);
  return name;
}

// The bytes as a C string literal, for the "GetParam() = ..." line of a failure.
inline std::string quotedBytes(std::string_view bytes) {
  std::string text = "\"";
  for (const char ch : bytes) {
    const auto byte = static_cast<unsigned char>(ch);
    if (ch == '\r') {
      text += "\\r";
    } else if (ch == '\n') {
      text += "\\n";
    } else if (ch == '\t') {
      text += "\\t";
    } else if (ch == '"' || ch == '\\') {
      text += '\\';
      text += ch;
    } else if (byte < 0x20 || byte >= 0x7f) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", byte);
      text += hex;
    } else {
      text += ch;
    }
  }
  return text + "\"";
}

}  // namespace testing_names
