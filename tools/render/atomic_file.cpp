// Output files written under a temporary name and renamed into place, and the interrupt guard.
#include "render/atomic_file.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <string>

#include "render/capture_error.h"

namespace peldo {

namespace fs = std::filesystem;

namespace {

// The temporary files that exist right now, where a signal handler can reach them: fixed slots
// of plain characters, as nothing else may be touched from a handler.
constexpr int TemporarySlots = 16;
constexpr std::size_t TemporaryPathBytes = 4096;
char temporaryPaths[TemporarySlots][TemporaryPathBytes];
volatile sig_atomic_t temporaryInUse[TemporarySlots];

volatile sig_atomic_t interruptSignal = 0;
int guardDepth = 0;
struct sigaction previousActions[3];
constexpr int GuardedSignals[3] = {SIGINT, SIGTERM, SIGHUP};

int holdTemporary(const std::string& path) {
  if (path.size() >= TemporaryPathBytes) return -1;
  for (int i = 0; i < TemporarySlots; ++i) {
    if (temporaryInUse[i]) continue;
    std::memcpy(temporaryPaths[i], path.c_str(), path.size() + 1);
    std::atomic_signal_fence(std::memory_order_seq_cst);
    temporaryInUse[i] = 1;
    return i;
  }
  return -1;
}

void releaseTemporary(int slot) {
  if (slot >= 0) temporaryInUse[slot] = 0;
}

extern "C" void onInterrupt(int signalNumber) {
  if (interruptSignal == 0) {
    interruptSignal = signalNumber;
    return;
  }
  // A second signal: the capture did not stop in time, so clean up here and go.
  for (int i = 0; i < TemporarySlots; ++i) {
    if (temporaryInUse[i]) unlink(temporaryPaths[i]);
  }
  signal(signalNumber, SIG_DFL);
  raise(signalNumber);
}

std::string describe(const fs::path& path) { return path.empty() ? "." : path.string(); }

// The checks that need no file made: the target names a file in a directory that exists.
void checkTargetPath(const fs::path& target) {
  if (target.empty() || !target.has_filename()) {
    throw CaptureError("'" + target.string() + "' names no file");
  }
  const fs::path directory = target.parent_path();
  const std::string where = describe(directory);
  struct stat info {};
  if (stat(directory.empty() ? "." : directory.c_str(), &info) != 0) {
    throw CaptureError("directory " + where + " does not exist");
  }
  if (!S_ISDIR(info.st_mode)) throw CaptureError(where + " is not a directory");
  if (stat(target.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
    throw CaptureError(target.string() + " is a directory");
  }
}

}  // namespace

void checkWritableTarget(const fs::path& target) {
  AtomicFile probe(target, AtomicFile::Access::byName);
}

AtomicFile::AtomicFile(fs::path target, Access access) : target_(std::move(target)) {
  checkTargetPath(target_);
  static unsigned serial = 0;
  const fs::path directory = target_.parent_path();
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string name = "." + target_.filename().string() + ".partial-" +
                             std::to_string(getpid()) + "-" + std::to_string(serial++);
    temporary_ = directory / name;
    // 0666 lets the umask decide, as for any file the user creates.
    const int fd = open(temporary_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0 && errno == EEXIST) continue;
    if (fd < 0) {
      // Asked of the file system itself, not of the permission bits, which root passes anyway.
      throw CaptureError("cannot write in directory " + describe(directory) + ": " +
                         std::strerror(errno));
    }
    slot_ = holdTemporary(temporary_.string());
    if (access == Access::byName) {
      close(fd);
      return;
    }
    stream_ = fdopen(fd, "wb");
    if (stream_ == nullptr) {
      close(fd);
      discard();
      throw CaptureError("cannot open " + temporary_.string() + ": " + std::strerror(errno));
    }
    return;
  }
  throw CaptureError("cannot find a free temporary name in " + describe(directory));
}

AtomicFile::~AtomicFile() {
  if (!done_) discard();
}

void AtomicFile::discard() noexcept {
  if (stream_ != nullptr) std::fclose(stream_);
  stream_ = nullptr;
  unlink(temporary_.c_str());
  releaseTemporary(slot_);
  slot_ = -1;
  done_ = true;
}

void AtomicFile::commit() {
  if (const int signalNumber = pendingInterrupt()) {
    discard();
    throw Interrupted{signalNumber};
  }
  if (stream_ != nullptr) {
    const bool flushed = std::fflush(stream_) == 0 && std::ferror(stream_) == 0;
    const int flushError = errno;
    const bool closed = std::fclose(stream_) == 0;
    stream_ = nullptr;
    if (!flushed || !closed) {
      const std::string reason = std::strerror(flushed ? errno : flushError);
      discard();
      throw CaptureError("cannot write " + target_.string() + ": " + reason);
    }
  }
  if (std::rename(temporary_.c_str(), target_.c_str()) != 0) {
    const std::string reason = std::strerror(errno);
    discard();
    throw CaptureError("cannot rename into " + target_.string() + ": " + reason);
  }
  releaseTemporary(slot_);
  slot_ = -1;
  done_ = true;
}

InterruptGuard::InterruptGuard() {
  if (guardDepth++ > 0) return;
  interruptSignal = 0;
  struct sigaction action {};
  action.sa_handler = onInterrupt;
  sigemptyset(&action.sa_mask);
  for (int i = 0; i < 3; ++i) sigaction(GuardedSignals[i], &action, &previousActions[i]);
}

InterruptGuard::~InterruptGuard() {
  if (--guardDepth > 0) return;
  for (int i = 0; i < 3; ++i) sigaction(GuardedSignals[i], &previousActions[i], nullptr);
}

int pendingInterrupt() { return guardDepth > 0 ? interruptSignal : 0; }

std::string lowerCaseExtension(const fs::path& file) {
  std::string extension = file.extension().string();
  for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return extension;
}

}  // namespace peldo
