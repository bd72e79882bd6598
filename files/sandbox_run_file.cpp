#include "files/sandbox_run_file.h"

#include <algorithm>
#include <array>
#include <charconv>

namespace tessor {

namespace {

// Parsing tries only the limits listed here: one left out could be written but not read back.
constexpr std::array<SandboxLimit, 4> kLimits = {SandboxLimit::kNone, SandboxLimit::kMemory,
                                                 SandboxLimit::kProcesses, SandboxLimit::kFileSize};

// Takes "KEY=NUMBER" from the front of text, then one space or the end.
bool takeNumber(std::string_view& text, std::string_view key, std::int64_t& value) {
  // A wrong key returns before text is touched, so the caller can try "signal" and then "exit" on
  // the same view.
  if (text.substr(0, key.size()) != key || text.substr(key.size(), 1) != "=") return false;
  text.remove_prefix(key.size() + 1);
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Overflow comes back in error; a minus sign parses, so negatives need their own test.
  if (error != std::errc() || end == text.data() || value < 0) return false;
  text.remove_prefix(static_cast<std::size_t>(end - text.data()));
  if (text.empty()) return true;
  if (text.front() != ' ') return false;
  text.remove_prefix(1);
  return true;
}

}  // namespace

std::string_view sandboxLimitName(SandboxLimit limit) {
  switch (limit) {
    case SandboxLimit::kNone:
      return "none";
    case SandboxLimit::kMemory:
      return "memory";
    case SandboxLimit::kProcesses:
      return "processes";
    case SandboxLimit::kFileSize:
      return "file-size";
  }
  return "none";
}

std::string formatSandboxRun(const SandboxRun& run) {
  return "wall_ms=" + std::to_string(run.wallMs) + " cpu_ms=" + std::to_string(run.cpuMs) +
         " peak_kib=" + std::to_string(run.peakMemoryKib) +
         (run.killedBySignal ? " signal=" : " exit=") + std::to_string(run.status) +
         " limit=" + std::string(sandboxLimitName(run.limit)) +
         (run.logFrom >= 0 && run.logTo >= 0 ? " log_from=" + std::to_string(run.logFrom) +
                                                   " log_to=" + std::to_string(run.logTo) +
                                                   " log_full=" + (run.logFull ? "1" : "0")
                                             : "") +
         "\n";
}

std::optional<SandboxRun> parseSandboxRun(std::string_view line) {
  if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
  SandboxRun run;
  std::int64_t status = 0;
  if (!takeNumber(line, "wall_ms", run.wallMs) || !takeNumber(line, "cpu_ms", run.cpuMs) ||
      !takeNumber(line, "peak_kib", run.peakMemoryKib)) {
    return std::nullopt;
  }
  if (takeNumber(line, "signal", status)) {
    run.killedBySignal = true;
  } else if (!takeNumber(line, "exit", status)) {
    return std::nullopt;
  }
  if (status > 255) return std::nullopt;
  run.status = static_cast<int>(status);
  constexpr std::string_view kLimitKey = "limit=";
  if (line.substr(0, kLimitKey.size()) != kLimitKey) return std::nullopt;
  line.remove_prefix(kLimitKey.size());
  const std::string_view limitName = line.substr(0, line.find(' '));
  const auto known = std::find_if(kLimits.begin(), kLimits.end(), [limitName](SandboxLimit limit) {
    return limitName == sandboxLimitName(limit);
  });
  if (known == kLimits.end()) return std::nullopt;
  run.limit = *known;
  line.remove_prefix(limitName.size());
  if (line.empty()) return run;
  // The log's offsets, all three or none.
  line.remove_prefix(1);
  std::int64_t full = 0;
  if (!takeNumber(line, "log_from", run.logFrom) || !takeNumber(line, "log_to", run.logTo) ||
      !takeNumber(line, "log_full", full) || full > 1 || !line.empty()) {
    return std::nullopt;
  }
  run.logFull = full == 1;
  return run;
}

std::vector<SandboxRun> parseSandboxRuns(std::string_view fileText) {
  std::vector<SandboxRun> runs;
  while (!fileText.empty()) {
    const std::size_t end = fileText.find('\n');
    const std::string_view line = fileText.substr(0, end);
    if (std::optional<SandboxRun> run = parseSandboxRun(line)) runs.push_back(*run);
    // Without this, npos + 1 would wrap to 0 and the last line would be parsed forever.
    if (end == std::string_view::npos) break;
    fileText.remove_prefix(end + 1);
  }
  return runs;
}

}  // namespace tessor
