// The progress bar of the long captures, drawn on standard error when it is a terminal.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

namespace peldo {

// One line of the bar for `done` of `total` pictures after `elapsedSeconds`, at most `columns`
// characters wide: the label, a bar, done/total, the rate and the time left.
std::string formatProgressLine(std::string_view label, std::uint64_t done, std::uint64_t total,
                               double elapsedSeconds, int columns);

// A progress bar that redraws its line in place a few times a second. It draws nothing unless
// standard error is a terminal, so logs and pipes stay clean.
class ProgressBar {
 public:
  ProgressBar(std::string label, std::uint64_t total);
  // For tests: draws on `out` when `enabled`, `columns` wide.
  ProgressBar(std::string label, std::uint64_t total, std::FILE* out, bool enabled, int columns);
  ~ProgressBar();
  ProgressBar(const ProgressBar&) = delete;
  ProgressBar& operator=(const ProgressBar&) = delete;

  void advance(std::uint64_t count = 1);
  // Draws the final state and ends the line; a bar that is never finished clears its line.
  void finish();

 private:
  void draw();

  std::string label_;
  std::uint64_t total_;
  std::uint64_t done_ = 0;
  std::FILE* out_;
  bool enabled_;
  int columns_;
  bool drawn_ = false;
  bool finished_ = false;
  std::chrono::steady_clock::time_point start_;
  std::chrono::steady_clock::time_point lastDraw_;
};

}  // namespace peldo
