// Output files that appear under their final name only once they are complete.
#pragma once

#include <cstdio>
#include <filesystem>
#include <string>

namespace peldo {

// A file written under a temporary name in its target's own directory (so that the rename stays
// on one file system) and renamed into place by commit(). Until then the destructor removes it,
// so a failed or interrupted capture never leaves a half-written file under the final name.
class AtomicFile {
 public:
  // How the temporary file is written: through stream(), or by a writer that opens it by name
  // itself (the FFmpeg muxers), to which temporaryPath() is given.
  enum class Access { stream, byName };

  // Creates the temporary file. Throws CaptureError naming the problem when the directory is
  // missing, is no directory, or cannot be written, or when the target is a directory.
  explicit AtomicFile(std::filesystem::path target, Access access = Access::stream);
  ~AtomicFile();
  AtomicFile(const AtomicFile&) = delete;
  AtomicFile& operator=(const AtomicFile&) = delete;

  const std::filesystem::path& temporaryPath() const { return temporary_; }

  // The temporary file opened for binary writing (Access::stream only).
  std::FILE* stream() { return stream_; }

  // Closes the stream, checks that everything reached the file and renames it onto the target.
  // Throws Interrupted when a signal is pending, and CaptureError when any of the rest fails;
  // either way the temporary file is removed and the target left as it was.
  void commit();

 private:
  void discard() noexcept;

  std::filesystem::path target_;
  std::filesystem::path temporary_;
  std::FILE* stream_ = nullptr;
  int slot_ = -1;
  bool done_ = false;
};

// Checks, before any work is done, that `target` could be created, by creating and removing a
// temporary file beside it. Throws CaptureError naming the problem, as AtomicFile does.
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

// Whether a signal has come while an InterruptGuard is alive; the signal's number, or 0.
int pendingInterrupt();

// A file name's extension in lower case (".mp4" for "intro.MP4"), by which a capture picks its
// format; empty when the name has none.
std::string lowerCaseExtension(const std::filesystem::path& file);

}  // namespace peldo
