#include "tools/tournament/progress.h"

#include <cmath>
#include <cstdio>

#include "tools/tournament/folder_layout.h"

namespace tessor::tournament {
namespace fs = std::filesystem;

namespace {

// Clears from the cursor to the end of the line: what a shorter redrawn line leaves of a longer
// one would otherwise stay on screen.
constexpr char kClearToEnd[] = "\x1b[K";

std::string twoDigits(long long value) { return (value < 10 ? "0" : "") + std::to_string(value); }

bool paceKnown(const ProgressCounts& counts,
               const std::optional<std::chrono::duration<double>>& elapsed) {
  if (!elapsed || elapsed->count() <= 0 || counts.ended == 0) return false;
  if (counts.ended >= counts.total) return true;
  const bool enoughMatches =
      counts.ended >= kFewestMatchesForPace || counts.ended * 10 >= counts.total;
  return enoughMatches && *elapsed >= kShortestTimeForPace;
}

}  // namespace

// Only the two largest units are shown and the rest is cut off, not rounded: 3960 s gives "1 h 06
// min", and so does 3999 s. A negative duration counts as zero.
std::string formatDuration(std::chrono::seconds duration) {
  const long long total = std::max<long long>(0, duration.count());
  const long long hours = total / 3600;
  const long long minutes = total % 3600 / 60;
  const long long seconds = total % 60;
  if (hours > 0) return std::to_string(hours) + " h " + twoDigits(minutes) + " min";
  if (minutes > 0) return std::to_string(minutes) + " min " + twoDigits(seconds) + " s";
  return std::to_string(seconds) + " s";
}

std::string formatProgress(const ProgressCounts& counts,
                           std::optional<std::chrono::duration<double>> elapsed) {
  std::string text = "[" + std::to_string(counts.ended) + "/" + std::to_string(counts.total) + "]";
  const long long percent =
      counts.total == 0 ? 100 : static_cast<long long>(counts.ended * 100 / counts.total);
  text += " " + std::to_string(percent) + " %, ";
  const bool known = paceKnown(counts, elapsed);
  if (known) {
    const double perMinute = static_cast<double>(counts.ended) * 60.0 / elapsed->count();
    char pace[32];
    std::snprintf(pace, sizeof pace, "%.1f", perMinute);
    text += std::string(pace) + " zapasu/min, ";
  } else {
    text += "- zapasu/min, ";
  }
  if (counts.ended >= counts.total) {
    text += "hotovo";
  } else if (known) {
    const double left = static_cast<double>(counts.total - counts.ended) * elapsed->count() /
                        static_cast<double>(counts.ended);
    text += "zbyva asi " +
            formatDuration(std::chrono::seconds(static_cast<long long>(std::ceil(left))));
  } else {
    text += "zbyva ?";
  }
  text += ", bez vysledku " + std::to_string(counts.withoutResult) + ", chybou hrace " +
          std::to_string(counts.playerErrors);
  return text;
}

// The pace is measured from this moment, so time spent between construction and the first match
// makes it look slower. The streams are kept by reference and must outlive the display.
ProgressDisplay::ProgressDisplay(std::size_t total, bool terminal, std::ostream& out,
                                 std::ostream& err, std::size_t width)
    : terminal_(terminal),
      width_(width),
      start_(std::chrono::steady_clock::now()),
      out_(out),
      err_(err) {
  counts_.total = total;
}

std::string ProgressDisplay::progressText() const {
  return formatProgress(counts_, std::chrono::steady_clock::now() - start_);
}

// Does nothing when no line is drawn, so a log file or pipe gets no control codes.
void ProgressDisplay::clearLine() {
  if (!drawn_) return;
  out_ << '\r' << kClearToEnd << std::flush;
  drawn_ = false;
}

// The new text overwrites the old from column one, and the rest is cleared after it. A width of 80
// leaves at most 79 characters; widths 0 and 1 cut nothing.
void ProgressDisplay::drawLine() {
  std::string line = progressText();
  // The last column stays free: some terminals wrap as soon as it is written.
  if (width_ > 1 && line.size() >= width_) line.resize(width_ - 1);
  out_ << '\r' << line << kClearToEnd << std::flush;
  drawn_ = true;
}

void ProgressDisplay::result(const std::string& summary, bool playerError) {
  counts_.ended += 1;
  if (playerError) counts_.playerErrors += 1;
  if (terminal_) {
    drawLine();
    return;
  }
  // The bracket first, as "[n/total] match: result | pace, time left, failures".
  const std::string progress = progressText();
  // The bracket is split off so that the summary can stand between it and the rest, which begins
  // with a space.
  const std::size_t bracketEnd = progress.find(']') + 1;
  out_ << progress.substr(0, bracketEnd) << ' ' << summary << " |" << progress.substr(bracketEnd)
       << std::endl;
}

void ProgressDisplay::withoutResult(const std::string& message) {
  counts_.ended += 1;
  counts_.withoutResult += 1;
  clearLine();
  err_ << message << std::endl;
  // Drawn even if no line stood there before, because the counts have just changed.
  if (terminal_) drawLine();
}

void ProgressDisplay::printClearOfLine(std::ostream& stream, const std::string& text) {
  const bool redraw = drawn_;
  clearLine();
  stream << text << std::endl;
  if (redraw) drawLine();
}

void ProgressDisplay::message(const std::string& text) { printClearOfLine(err_, text); }

void ProgressDisplay::notice(const std::string& text) { printClearOfLine(out_, text); }

void ProgressDisplay::finish() {
  if (drawn_) out_ << std::endl;
  drawn_ = false;
}

// Here ended counts only matches with a report file. A match folder without one goes to
// withoutResult alone, as it may still be playing, whereas ProgressDisplay counts such a match in
// both.
FolderProgress folderProgress(const fs::path& root, const Plan& plan, std::size_t playerErrors) {
  FolderProgress progress;
  progress.counts.total = plan.players.size() * plan.boards.size();
  progress.counts.playerErrors = playerErrors;
  std::optional<fs::file_time_type> first;
  std::optional<fs::file_time_type> last;
  for (const MatchRef match : listingOrder(plan)) {
    const fs::path dir = matchFolder(root, plan, match);
    std::error_code error;
    const fs::file_time_type written = fs::last_write_time(dir / folder::kReportFile, error);
    if (error) {
      if (fs::exists(dir, error)) progress.counts.withoutResult += 1;
      continue;
    }
    progress.counts.ended += 1;
    if (!first || written < *first) first = written;
    if (!last || written > *last) last = written;
  }
  // n results written over the time from the first to the last: n - 1 intervals.
  if (progress.counts.ended >= 2 && *last > *first) {
    // Five results written over 40 s span four intervals of 10 s, so elapsed becomes 50 s and the
    // pace 6.0 a minute. With fewer than two results, or equal times, elapsed stays empty and the
    // pace is shown as unknown.
    const std::chrono::duration<double> span = *last - *first;
    progress.elapsed = span * static_cast<double>(progress.counts.ended) /
                       static_cast<double>(progress.counts.ended - 1);
  }
  return progress;
}

}  // namespace tessor::tournament
