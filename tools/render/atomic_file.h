// Output files that appear whole, all of a run's together, or not at all; and the interrupt guard.
#pragma once

#include <sys/types.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace peldo {

// Where an output named on the command line goes, found out before anything is written.
struct OutputTarget {
  enum class Kind {
    newFile,         // no file there yet: written beside it and renamed into place
    existingFile,    // a regular file, replaced only with --force, its permission bits kept
    passThrough,     // a device, FIFO or terminal: opened, and written through at the end
    standardOutput,  // "-": the tool's own standard output, written through at the end
  };
  Kind kind = Kind::newFile;
  std::string name;            // as the command line gives it, for messages
  std::filesystem::path path;  // the file itself, every symbolic link followed (files only)
  mode_t mode = 0;             // an existing file's permission bits
  uid_t owner = 0;
  gid_t group = 0;
  // What the target is, to tell two names of one file apart: device and inode where it exists.
  bool exists = false;
  dev_t device = 0;
  ino_t inode = 0;
};

// Resolves an output name by the one rule for every output: "-" is standard output; a symbolic
// link is followed to its target (a dangling one names the file to make); a device, FIFO or
// terminal is written through; an existing regular file is refused unless `force`; a directory,
// a loop of links or a directory that is missing is refused. Throws CaptureError naming the
// problem.
OutputTarget resolveOutput(const std::string& name, bool force);

// Whether two targets are one file (the same inode, or the same new path).
bool sameOutput(const OutputTarget& a, const OutputTarget& b);

// Sets what a file output kept from an earlier run is told: `notice` is called with a line
// such as "removed out/.a.png.partial-4242-0, left by a run that was killed". Nothing by default.
void setLeftoverNotice(std::function<void(const std::string&)> notice);

// One output's content, written in full before it becomes the target's. For a file, a hidden
// temporary file beside it (".NAME.partial-PID-N", so that the rename stays on one file system);
// for a written-through target, an unnamed temporary file, the target itself opened at once (a
// FIFO waits there for its reader, as a shell's redirection does). The destructor removes what was
// not committed. Temporaries left by a run that was killed are removed by the next one into the
// same place (a live run holds a lock on its own).
class StagedFile {
 public:
  // How the temporary file is written: through stream(), or by a writer that opens it by name
  // itself (the FFmpeg muxers), to which temporaryPath() is given.
  enum class Access { stream, byName };

  // Throws CaptureError when the temporary file cannot be made (a directory that cannot be
  // written, read-only, say), or a written-through target cannot be opened.
  explicit StagedFile(OutputTarget target, Access access = Access::stream);
  ~StagedFile();
  StagedFile(const StagedFile&) = delete;
  StagedFile& operator=(const StagedFile&) = delete;

  const OutputTarget& target() const { return target_; }
  const std::filesystem::path& temporaryPath() const { return temporary_; }
  // The temporary file opened for binary writing (Access::stream only).
  std::FILE* stream() { return stream_; }

  // Ends the writing: closes the stream and checks that every byte reached the file. Throws
  // WriteFailure naming the target and the cause.
  void finish();

 private:
  friend class OutputCommit;
  void discard() noexcept;

  OutputTarget target_;
  std::filesystem::path temporary_;
  std::FILE* stream_ = nullptr;
  int lock_ = -1;     // the temporary file, held open (and locked) until it is committed
  int through_ = -1;  // a written-through target, opened
  int slot_ = -1;
  bool done_ = false;
};

// The directory of a frames run, made under a hidden name and put in place at the end: a new
// directory is renamed into place whole; into an existing one (empty, or with --force holding
// only an earlier frames run, whose files are then replaced), the files are moved when the run
// completes. Throws CaptureError for a target that is no directory, is not empty without
// `force`, or holds anything frames did not write.
class StagedDirectory {
 public:
  StagedDirectory(const std::string& name, bool force);
  ~StagedDirectory();
  StagedDirectory(const StagedDirectory&) = delete;
  StagedDirectory& operator=(const StagedDirectory&) = delete;

  // The directory itself, every symbolic link followed.
  const std::filesystem::path& path() const { return path_; }
  // Writes one file of the directory, whole: `body` writes it to the stream. Throws WriteFailure
  // naming the file and the cause; CaptureError from `body` is taken as the cause.
  void write(const std::string& fileName, const std::function<void(std::FILE*)>& body);

 private:
  friend class OutputCommit;
  void discard() noexcept;

  std::string name_;
  std::filesystem::path path_;
  std::filesystem::path staging_;
  bool existed_ = false;
  std::vector<std::string> files_;    // written, in order
  std::vector<std::string> earlier_;  // an earlier run's files, removed at the commit
  int lock_ = -1;
  int slot_ = -1;
  bool done_ = false;
};

// Puts a run's outputs in place together, or none of them. Written-through targets are written
// first (a signal or a reader that goes away stops that, and nothing else is put in place); then,
// with the ending signals held back, every file is renamed into place; when one rename fails the
// ones before are undone, the earlier files put back. Throws Interrupted when a signal came before,
// WriteFailure when a write or a rename fails.
class OutputCommit {
 public:
  void add(StagedFile& file) { files_.push_back(&file); }
  void add(StagedDirectory& directory) { directories_.push_back(&directory); }
  void commit();

 private:
  std::vector<StagedFile*> files_;
  std::vector<StagedDirectory*> directories_;
};

// While one is alive, SIGINT, SIGTERM and SIGHUP only raise a flag, which the run checks between
// pictures so that it can stop and clean up; a second signal removes every temporary file at
// once and ends the process by that signal. SIGPIPE is ignored meanwhile: a reader that goes away
// is a write error, which ends the run by SIGPIPE's code once it has cleaned up.
class InterruptGuard {
 public:
  InterruptGuard();
  ~InterruptGuard();
  InterruptGuard(const InterruptGuard&) = delete;
  InterruptGuard& operator=(const InterruptGuard&) = delete;
};

// Whether a signal has come while an InterruptGuard is alive; the signal's number, or 0.
int pendingInterrupt();
// Throws Interrupted with that signal's number when one has come.
void throwIfInterrupted();

// The directory `path` is in: "." for a name without one.
std::filesystem::path directoryOf(const std::filesystem::path& path);

// A file name's extension in lower case (".mp4" for "intro.MP4"), by which a capture picks its
// format; empty when the name has none.
std::string lowerCaseExtension(const std::filesystem::path& file);

}  // namespace peldo
