// PELDO_PRESENT_LOG: the present log, written as the run reports its pictures.
#include "hosts/present_log.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <optional>

#include "platform/display.h"
#include "platform/settings.h"

namespace peldo {

namespace {

long long cpuMicros(clockid_t clock) {
  timespec t{};
  clock_gettime(clock, &t);
  return static_cast<long long>(t.tv_sec) * 1'000'000 + t.tv_nsec / 1000;
}

long long micros(ClockTime t) { return static_cast<long long>(nanosFromClock(t) / 1000); }

}  // namespace

PresentLog::PresentLog(const std::string& path) : path_(path) {
  // Without a wait: a FIFO that nobody reads yet refuses at once (ENXIO) instead of holding the
  // start until a reader comes, and a write later finds out at once that it has no room.
  fd_ = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NONBLOCK | O_CLOEXEC, 0666);
  if (fd_ < 0) {
    const int error = errno;
    throw BadSetting("PELDO_PRESENT_LOG must be a file that can be written, not '" + path + "' (" +
                     (error == ENXIO ? "a FIFO that nobody reads" : std::strerror(error)) + ")");
  }
}

PresentLog::~PresentLog() {
  if (fd_ >= 0) close(fd_);
  if (left_ > 0) {
    std::fprintf(stderr, "peldo: %s: %lld lines left out, its reader had no room for them\n",
                 path_.c_str(), left_);
  }
}

void PresentLog::onPresented(const Picture& picture, SceneLoop loop) {
  if (fd_ < 0) return;
  const ClockTime shown =
      host_ != nullptr ? host_->realTime().value_or(picture.time) : picture.time;
  timespec wall{};
  clock_gettime(CLOCK_REALTIME, &wall);
  int lit = 0;
  for (int i = 0; i < VisibleBytes; ++i) {
    const std::uint8_t* entry = picture.palette[picture.pixels[i]];
    lit += (entry[0] | entry[1] | entry[2]) != 0;
  }
  // Well under PIPE_BUF, so that a FIFO takes the line whole or not at all.
  char line[256];
  const int length =
      std::snprintf(line, sizeof line, "present %s %lld %lld %lld %lld %lld %d\n",
                    std::string(sceneLoopName(loop)).c_str(), micros(picture.time), micros(shown),
                    cpuMicros(CLOCK_PROCESS_CPUTIME_ID), cpuMicros(CLOCK_THREAD_CPUTIME_ID),
                    static_cast<long long>(wall.tv_sec) * 1'000'000'000 + wall.tv_nsec, lit);
  if (length <= 0 || static_cast<std::size_t>(length) >= sizeof line) return;
  ssize_t written;
  do {
    written = write(fd_, line, static_cast<std::size_t>(length));
  } while (written < 0 && errno == EINTR);
  if (written == length) return;
  if (written < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
    ++left_;
    return;
  }
  // A short write to a file (its disk full), or a failure: the log ends here.
  const char* cause = written < 0 ? std::strerror(errno) : "only part of a line was taken";
  std::fprintf(stderr, "peldo: cannot write the present log %s: %s; the log ends here\n",
               path_.c_str(), cause);
  close(fd_);
  fd_ = -1;
}

}  // namespace peldo
