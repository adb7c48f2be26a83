// PELDO_PRESENT_LOG: the present log, written as the run reports its pictures.
#include "hosts/present_log.h"

#include <ctime>
#include <optional>

#include "platform/display.h"

namespace peldo {

namespace {

long long cpuMicros(clockid_t clock) {
  timespec t{};
  clock_gettime(clock, &t);
  return static_cast<long long>(t.tv_sec) * 1'000'000 + t.tv_nsec / 1000;
}

long long micros(ClockTime t) { return static_cast<long long>(nanosFromClock(t) / 1000); }

}  // namespace

PresentLog::PresentLog(const std::string& path, Host& host)
    : file_(std::fopen(path.c_str(), "w")), host_(host) {
  if (file_ == nullptr) {
    std::fprintf(stderr, "peldo: cannot write %s\n", path.c_str());
    return;
  }
  // Line by line, so that a watcher sees each picture as it is shown.
  std::setvbuf(file_, nullptr, _IOLBF, 0);
}

PresentLog::~PresentLog() {
  if (file_ != nullptr) std::fclose(file_);
}

void PresentLog::onPresented(const Picture& picture, SceneLoop loop) {
  if (file_ == nullptr) return;
  const ClockTime shown = host_.realTime().value_or(picture.time);
  timespec wall{};
  clock_gettime(CLOCK_REALTIME, &wall);
  int lit = 0;
  for (int i = 0; i < VisibleBytes; ++i) {
    const std::uint8_t* entry = picture.palette[picture.pixels[i]];
    lit += (entry[0] | entry[1] | entry[2]) != 0;
  }
  std::fprintf(file_, "present %s %lld %lld %lld %lld %lld %d\n",
               std::string(sceneLoopName(loop)).c_str(), micros(picture.time), micros(shown),
               cpuMicros(CLOCK_PROCESS_CPUTIME_ID), cpuMicros(CLOCK_THREAD_CPUTIME_ID),
               static_cast<long long>(wall.tv_sec) * 1'000'000'000 + wall.tv_nsec, lit);
}

}  // namespace peldo
