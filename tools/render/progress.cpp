// The progress bar: done/total, rate and time left, redrawn in place on a terminal.
#include "render/progress.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>

namespace peldo {

namespace {

// Turns a count of finished work into one line of text and redraws that line in place. Each
// advance adds to the count, but after the first draw it redraws only when this interval has
// passed. Finishing draws the last state and ends the line, while the destructor wipes a line left
// unfinished.
constexpr auto RedrawInterval = std::chrono::milliseconds(100);

int terminalColumns() {
  winsize size{};
  if (ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
  return 80;
}

std::string formatDuration(double seconds) {
  // Rounds to the nearest second, with negatives taken as 0: 59.6 gives 1:00 and 3725 gives
  // 1:02:05.
  const long whole = std::lround(std::max(0.0, seconds));
  char text[32];
  if (whole >= 3600) {
    std::snprintf(text, sizeof text, "%ld:%02ld:%02ld", whole / 3600, whole / 60 % 60, whole % 60);
  } else {
    std::snprintf(text, sizeof text, "%ld:%02ld", whole / 60, whole % 60);
  }
  return text;
}

}  // namespace

std::string formatProgressLine(std::string_view label, std::uint64_t done, std::uint64_t total,
                               double elapsedSeconds, int columns) {
  // Without this clamp, total - done below could wrap around and the filled part could outgrow the
  // bar.
  done = std::min(done, total);
  const double rate = elapsedSeconds > 0 ? static_cast<double>(done) / elapsedSeconds : 0.0;
  char counts[96];
  std::snprintf(counts, sizeof counts, " %llu/%llu", static_cast<unsigned long long>(done),
                static_cast<unsigned long long>(total));
  std::string tail = counts;
  if (rate > 0) {
    char rateText[48];
    std::snprintf(rateText, sizeof rateText, "  %.0f/s", rate);
    tail += rateText;
    // The time left assumes the mean rate so far: 30 of 120 after 10 s is 3/s, so 90 more take
    // 0:30.
    tail += done == total
                ? "  " + formatDuration(elapsedSeconds) + " in all"
                : "  " + formatDuration(static_cast<double>(total - done) / rate) + " left";
  }
  std::string line(label);
  line += ' ';
  // The bar takes whatever the text leaves of the line, but never less than 10 cells.
  const int barCells = std::max(10, columns - 1 - static_cast<int>(line.size() + tail.size()) - 2);
  // 50 of 200 in 40 cells fills 10; a total of 0 shows a full bar and avoids dividing by zero.
  const int filled =
      total == 0
          ? barCells
          : static_cast<int>(static_cast<double>(done) * barCells / static_cast<double>(total));
  line += '[';
  line.append(static_cast<std::size_t>(filled), '#');
  line.append(static_cast<std::size_t>(barCells - filled), '.');
  line += ']';
  line += tail;
  // The minimum bar or a long label can overrun the line, and a wrapped line could not be redrawn
  // with a carriage return.
  if (static_cast<int>(line.size()) > columns - 1 && columns > 1) {
    line.resize(static_cast<std::size_t>(columns - 1));
  }
  return line;
}

ProgressBar::ProgressBar(std::string label, std::uint64_t total)
    : ProgressBar(std::move(label), total, stderr, isatty(STDERR_FILENO) == 1, terminalColumns()) {}

ProgressBar::ProgressBar(std::string label, std::uint64_t total, std::FILE* out, bool enabled,
                         int columns)
    : label_(std::move(label)),
      total_(total),
      out_(out),
      enabled_(enabled),
      columns_(columns),
      start_(std::chrono::steady_clock::now()),
      lastDraw_(start_) {}

ProgressBar::~ProgressBar() {
  if (enabled_ && drawn_ && !finished_) {
    // Interrupted or failed: leave no stale bar in front of the error message.
    std::fprintf(out_, "\r\x1b[K");
    std::fflush(out_);
  }
}

void ProgressBar::advance(std::uint64_t count) {
  done_ += count;
  if (!enabled_) return;
  const auto now = std::chrono::steady_clock::now();
  if (drawn_ && now - lastDraw_ < RedrawInterval) return;
  lastDraw_ = now;
  draw();
}

void ProgressBar::finish() {
  if (finished_) return;
  // Set even when disabled; it also tells the destructor to leave the finished line standing.
  finished_ = true;
  if (!enabled_) return;
  draw();
  std::fputc('\n', out_);
  std::fflush(out_);
}

void ProgressBar::draw() {
  const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start_;
  const std::string line = formatProgressLine(label_, done_, total_, elapsed.count(), columns_);
  // The escape sequence erases what a longer line before this one left at its end.
  std::fprintf(out_, "\r%s\x1b[K", line.c_str());
  std::fflush(out_);
  drawn_ = true;
}

}  // namespace peldo
