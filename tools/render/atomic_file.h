// Output files that appear under their final name only once they are complete.
#pragma once

#include <cstdio>
#include <filesystem>

namespace peldo {

// A file written under a temporary name in its target's own directory (so that the rename stays
// on one file system) and renamed into place by commit(). Until then the destructor removes it,
// so a failed or interrupted capture never leaves a half-written file under the final name.
class AtomicFile {
 public:
  // Creates the temporary file. Throws CaptureError naming the problem when the directory is
  // missing, is no directory, or cannot be written, or when the target is a directory.
  explicit AtomicFile(std::filesystem::path target);
  ~AtomicFile();
  AtomicFile(const AtomicFile&) = delete;
  AtomicFile& operator=(const AtomicFile&) = delete;

  const std::filesystem::path& target() const { return target_; }
  const std::filesystem::path& temporaryPath() const { return temporary_; }

  // The temporary file opened for binary writing, for writers that take a stream. Writers that
  // open the file by name themselves (the FFmpeg muxers) use temporaryPath() instead.
  std::FILE* stream() { return stream_; }

  // Closes the stream, checks that everything reached the file and renames it onto the target.
  // Throws CaptureError (and removes the temporary file) when any of that fails.
  void commit();

 private:
  void discard() noexcept;

  std::filesystem::path target_;
  std::filesystem::path temporary_;
  std::FILE* stream_ = nullptr;
  int slot_ = -1;
  bool done_ = false;
};

// Checks, before any work is done, that `target` could be created: its directory exists and is
// writable and the target itself is not a directory. Throws CaptureError naming the problem.
void checkWritableTarget(const std::filesystem::path& target);

// While one is alive, SIGINT, SIGTERM and SIGHUP only raise a flag, which the capture checks
// between pictures so that it can stop and clean up; a second signal removes every temporary
// file at once and ends the process by that signal.
class InterruptGuard {
 public:
  InterruptGuard();
  ~InterruptGuard();
  InterruptGuard(const InterruptGuard&) = delete;
  InterruptGuard& operator=(const InterruptGuard&) = delete;
};

// Whether a signal has come since the InterruptGuard was set up; the signal's number, or 0.
int pendingInterrupt();

}  // namespace peldo
