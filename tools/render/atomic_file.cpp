// Output targets resolved, staged under temporary names and committed together; the interrupt
// guard.
#include "render/atomic_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <utility>

#include "render/capture_error.h"

namespace peldo {

namespace fs = std::filesystem;

namespace {

// ---- What a signal handler may reach ----

// The temporary files and directories that exist right now, where a signal handler can reach
// them: fixed slots of plain characters, as nothing else may be touched from a handler.
constexpr int TemporarySlots = 16;
constexpr std::size_t TemporaryPathBytes = 4096;
char temporaryPaths[TemporarySlots][TemporaryPathBytes];
volatile sig_atomic_t temporaryInUse[TemporarySlots];  // 0 free, 1 a file, 2 a flat directory

volatile sig_atomic_t interruptSignal = 0;
int guardDepth = 0;
constexpr int GuardedSignals[3] = {SIGINT, SIGTERM, SIGHUP};
struct sigaction previousActions[3];
struct sigaction previousPipeAction;

int holdTemporary(const std::string& path, bool directory) {
  if (path.size() >= TemporaryPathBytes) return -1;
  for (int i = 0; i < TemporarySlots; ++i) {
    if (temporaryInUse[i]) continue;
    std::memcpy(temporaryPaths[i], path.c_str(), path.size() + 1);
    std::atomic_signal_fence(std::memory_order_seq_cst);
    temporaryInUse[i] = directory ? 2 : 1;
    return i;
  }
  return -1;
}

void releaseTemporary(int slot) {
  if (slot >= 0) temporaryInUse[slot] = 0;
}

// Empties a directory of files and removes it, with calls a signal handler may make.
void removeFlatDirectory(const char* path) {
  const int fd = open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) {
    alignas(8) static char entries[8192];
    for (;;) {
      const long n = syscall(SYS_getdents64, fd, entries, sizeof entries);
      if (n <= 0) break;
      for (long at = 0; at < n;) {
        // struct linux_dirent64: inode, offset, record length, type, then the name.
        unsigned short length = 0;
        std::memcpy(&length, entries + at + 16, sizeof length);
        const char* name = entries + at + 19;
        if (std::strcmp(name, ".") != 0 && std::strcmp(name, "..") != 0) unlinkat(fd, name, 0);
        at += length;
      }
    }
    close(fd);
  }
  rmdir(path);
}

extern "C" void onInterrupt(int signalNumber) {
  if (interruptSignal == 0) {
    interruptSignal = signalNumber;
    return;
  }
  // A second signal: the run did not stop in time, so clean up here and go.
  static const char message[] = "peldo-render: interrupted again; nothing written\n";
  if (write(STDERR_FILENO, message, sizeof message - 1) < 0) {
    // Nothing more can be done about it in a signal handler.
  }
  for (int i = 0; i < TemporarySlots; ++i) {
    if (temporaryInUse[i] == 1) unlink(temporaryPaths[i]);
    if (temporaryInUse[i] == 2) removeFlatDirectory(temporaryPaths[i]);
  }
  signal(signalNumber, SIG_DFL);
  raise(signalNumber);
}

// The ending signals held back while the outputs are renamed into place.
class HeldSignals {
 public:
  HeldSignals() {
    sigset_t set;
    sigemptyset(&set);
    for (const int s : GuardedSignals) sigaddset(&set, s);
    sigprocmask(SIG_BLOCK, &set, &previous_);
  }
  ~HeldSignals() { sigprocmask(SIG_SETMASK, &previous_, nullptr); }
  HeldSignals(const HeldSignals&) = delete;
  HeldSignals& operator=(const HeldSignals&) = delete;

 private:
  sigset_t previous_;
};

// ---- Names and places ----

std::function<void(const std::string&)> leftoverNotice;

std::string describe(const fs::path& path) { return path.empty() ? "." : path.string(); }
std::string errorText(int error) { return std::strerror(error); }

// The hidden name of a run's temporary for `base` in a directory: ".BASE.partial-PID-N".
std::string temporaryName(const std::string& base) {
  static unsigned serial = 0;
  return "." + base + ".partial-" + std::to_string(getpid()) + "-" + std::to_string(serial++);
}

// Whether `entry` is a temporary that a run made for `base`: ".BASE.partial-DIGITS-DIGITS".
bool isTemporaryOf(const std::string& entry, const std::string& base) {
  const std::string prefix = "." + base + ".partial-";
  if (entry.compare(0, prefix.size(), prefix) != 0) return false;
  const std::string rest = entry.substr(prefix.size());
  const std::size_t dash = rest.find('-');
  auto digits = [](const std::string& s) {
    return !s.empty() && s.find_first_not_of("0123456789") == std::string::npos;
  };
  return dash != std::string::npos && digits(rest.substr(0, dash)) && digits(rest.substr(dash + 1));
}

// Removes the temporaries for `base` in `directory` that no live run holds (a run holds a lock
// on each of its own from the moment it makes it): what a run that was killed left.
void removeLeftovers(const fs::path& directory, const std::string& base) {
  DIR* dir = opendir(directory.c_str());
  if (dir == nullptr) return;
  std::vector<std::string> found;
  while (const dirent* entry = readdir(dir)) {
    if (isTemporaryOf(entry->d_name, base)) found.emplace_back(entry->d_name);
  }
  closedir(dir);
  for (const std::string& name : found) {
    const fs::path path = directory == "." ? fs::path(name) : directory / name;
    const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) continue;
    const bool free = flock(fd, LOCK_EX | LOCK_NB) == 0;
    struct stat held {
    }, named{};
    const bool same = fstat(fd, &held) == 0 && lstat(path.c_str(), &named) == 0 &&
                      held.st_dev == named.st_dev && held.st_ino == named.st_ino;
    if (free && same) {
      std::error_code ignored;
      fs::remove_all(path, ignored);
      if (!ignored && leftoverNotice) {
        leftoverNotice("removed " + path.string() + ", left by a run that was killed");
      }
    }
    close(fd);
  }
}

// Makes a run's temporary (a file, or with `directory` a directory) for `base` in `directory`,
// locked: gives the descriptor that holds the lock and sets `path`. Throws CaptureError saying
// why the directory takes no file.
int makeTemporary(const fs::path& directory, const std::string& base, bool makeDirectory,
                  fs::path& path) {
  removeLeftovers(directory, base);
  for (int attempt = 0; attempt < 100; ++attempt) {
    path = directory / temporaryName(base);
    int fd = -1;
    if (makeDirectory) {
      if (mkdir(path.c_str(), 0777) == 0) {
        fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0) rmdir(path.c_str());
      }
    } else {
      // 0666 lets the umask decide, as for any file the user creates.
      fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    }
    if (fd < 0 && errno == EEXIST) continue;
    if (fd < 0) {
      // Asked of the file system itself, not of the permission bits, which root passes anyway.
      throw CaptureError("cannot write in directory " + describe(directory) + ": " +
                         errorText(errno));
    }
    flock(fd, LOCK_EX | LOCK_NB);
    // Another run's sweep may have taken it between the making and the lock: make another.
    struct stat held {
    }, named{};
    if (fstat(fd, &held) == 0 && lstat(path.c_str(), &named) == 0 && held.st_ino == named.st_ino &&
        held.st_dev == named.st_dev) {
      return fd;
    }
    close(fd);
  }
  throw CaptureError("cannot find a free temporary name in " + describe(directory));
}

// Follows a chain of symbolic links from `path` to the name at its end (which need not exist).
// Throws CaptureError for a loop.
fs::path followLinks(fs::path path, const std::string& name) {
  for (int hops = 0;; ++hops) {
    struct stat info {};
    if (lstat(path.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return path;
    if (hops == 40) throw CaptureError(name + ": " + errorText(ELOOP));
    std::error_code error;
    const fs::path next = fs::read_symlink(path, error);
    if (error) throw CaptureError(name + ": " + error.message());
    path = next.is_absolute() ? next : directoryOf(path) / next;
  }
}

// The checks for a file to be made at `path`: it names a file in a directory that exists.
void checkNewFilePlace(const fs::path& path, const std::string& name) {
  if (path.empty() || !path.has_filename() || path.filename() == "." || path.filename() == "..") {
    throw CaptureError("'" + name + "' names no file");
  }
  const fs::path directory = directoryOf(path);
  struct stat info {};
  if (stat(directory.c_str(), &info) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) {
      // The first missing or non-directory part, as the user wrote it.
      fs::path part;
      for (const fs::path& piece : directory) {
        part /= piece;
        struct stat partInfo {};
        if (stat(part.c_str(), &partInfo) != 0) {
          throw CaptureError("directory " + describe(directory) + " does not exist");
        }
        if (!S_ISDIR(partInfo.st_mode)) throw CaptureError(part.string() + " is not a directory");
      }
    }
    throw CaptureError("directory " + describe(directory) + ": " + errorText(errno));
  }
  if (!S_ISDIR(info.st_mode)) throw CaptureError(describe(directory) + " is not a directory");
}

// Writes all of `size` bytes, or gives the error: Interrupted for a pending signal or a reader
// that went away, WriteFailure for the rest.
void writeThrough(int fd, const char* data, std::size_t size, const std::string& name) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      const int error = errno;
      throwIfInterrupted();
      if (error == EINTR) continue;
      if (error == EPIPE) throw Interrupted{SIGPIPE};
      throw WriteFailure("cannot write " + name + ": " + errorText(error));
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
}

bool pathExists(const fs::path& path) {
  struct stat info {};
  return lstat(path.c_str(), &info) == 0;
}

// One rename of a commit, undone when a later one fails: with `exchange`, the target existed and
// the two were swapped, so that the earlier content is at `from` until the commit is done.
struct Move {
  fs::path from;
  fs::path to;
  std::string name;
  bool exchange = false;
};

bool renameExactly(const fs::path& from, const fs::path& to, unsigned flags) {
  if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), flags) == 0) return true;
  // A file system without the exact forms renames plainly (and the earlier file is not kept).
  if (errno == EINVAL || errno == ENOSYS) return std::rename(from.c_str(), to.c_str()) == 0;
  return false;
}

void doMove(Move& move) {
  move.exchange = pathExists(move.to);
  if (!renameExactly(move.from, move.to, move.exchange ? RENAME_EXCHANGE : RENAME_NOREPLACE)) {
    throw WriteFailure("cannot rename into " + move.name + ": " + errorText(errno));
  }
}

void undoMove(const Move& move) noexcept {
  if (move.exchange) {
    renameat2(AT_FDCWD, move.from.c_str(), AT_FDCWD, move.to.c_str(), RENAME_EXCHANGE);
  } else {
    std::rename(move.to.c_str(), move.from.c_str());
  }
}

// An unnamed temporary file for a written-through target: in the temporary directory, or in
// memory where that takes none. Nothing of it outlives the process.
int unnamedTemporary() {
  std::error_code error;
  const fs::path directory = fs::temp_directory_path(error);
  if (!error) {
    const int fd = open(directory.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd >= 0) return fd;
  }
  const int fd = memfd_create("peldo-render", MFD_CLOEXEC);
  if (fd < 0) throw CaptureError("cannot make a temporary file: " + errorText(errno));
  return fd;
}

// Whether `name` is a file that a frames run writes: frames.txt or frame_NNNNNN.png.
bool isFramesFile(const std::string& name) {
  if (name == "frames.txt") return true;
  const std::string head = "frame_", tail = ".png";
  if (name.size() < head.size() + 6 + tail.size() || name.compare(0, head.size(), head) != 0 ||
      name.compare(name.size() - tail.size(), tail.size(), tail) != 0) {
    return false;
  }
  const std::string number = name.substr(head.size(), name.size() - head.size() - tail.size());
  return number.find_first_not_of("0123456789") == std::string::npos;
}

}  // namespace

// ---- Targets ----

OutputTarget resolveOutput(const std::string& name, bool force) {
  OutputTarget target;
  target.name = name;
  if (name == "-") {
    target.kind = OutputTarget::Kind::standardOutput;
    struct stat info {};
    if (fstat(STDOUT_FILENO, &info) == 0) {
      target.exists = true;
      target.device = info.st_dev;
      target.inode = info.st_ino;
    }
    return target;
  }
  if (name.empty()) throw CaptureError("'' names no file");
  struct stat info {};
  if (stat(name.c_str(), &info) != 0) {
    const int error = errno;
    if (error != ENOENT && error != ENOTDIR) throw CaptureError(name + ": " + errorText(error));
    // Nothing there yet, or a link that points at nothing yet: the file to make.
    target.path = followLinks(name, name);
    checkNewFilePlace(target.path, name);
    return target;
  }
  target.exists = true;
  target.device = info.st_dev;
  target.inode = info.st_ino;
  if (S_ISDIR(info.st_mode)) throw CaptureError(name + " is a directory");
  if (!S_ISREG(info.st_mode)) {
    target.kind = OutputTarget::Kind::passThrough;
    target.path = name;
    return target;
  }
  if (!force) throw CaptureError(name + " exists (--force replaces it)");
  target.kind = OutputTarget::Kind::existingFile;
  target.path = followLinks(name, name);
  target.mode = info.st_mode & 07777;
  target.owner = info.st_uid;
  target.group = info.st_gid;
  // A name that leads to the file only through /proc (a descriptor's link to a deleted file):
  // there is no directory to put the new file in.
  struct stat found {};
  if (stat(target.path.c_str(), &found) != 0 || found.st_ino != info.st_ino ||
      found.st_dev != info.st_dev) {
    throw CaptureError(name + ": cannot find the directory of the file it names");
  }
  return target;
}

bool sameOutput(const OutputTarget& a, const OutputTarget& b) {
  if (a.exists && b.exists) return a.device == b.device && a.inode == b.inode;
  if (a.exists || b.exists) return false;
  std::error_code error;
  return fs::weakly_canonical(fs::absolute(a.path, error), error) ==
         fs::weakly_canonical(fs::absolute(b.path, error), error);
}

void setLeftoverNotice(std::function<void(const std::string&)> notice) {
  leftoverNotice = std::move(notice);
}

// ---- Staged files ----

StagedFile::StagedFile(OutputTarget target, Access access) : target_(std::move(target)) {
  const bool through = target_.kind == OutputTarget::Kind::passThrough ||
                       target_.kind == OutputTarget::Kind::standardOutput;
  int fd = -1;
  if (through) {
    if (target_.kind == OutputTarget::Kind::standardOutput) {
      through_ = STDOUT_FILENO;
    } else {
      // A FIFO waits here for its reader; a signal ends the wait.
      while ((through_ = open(target_.path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC)) < 0) {
        if (errno != EINTR) {
          throw CaptureError("cannot write " + target_.name + ": " + errorText(errno));
        }
        throwIfInterrupted();
      }
    }
    try {
      fd = unnamedTemporary();
    } catch (...) {
      if (through_ > STDOUT_FILENO) close(through_);
      throw;
    }
    temporary_ = "/proc/self/fd/" + std::to_string(fd);
  } else {
    fd = makeTemporary(directoryOf(target_.path), target_.path.filename().string(), false,
                       temporary_);
    slot_ = holdTemporary(temporary_.string(), false);
  }
  lock_ = fd;
  if (access == Access::stream) {
    const int streamFd = dup(fd);
    stream_ = streamFd < 0 ? nullptr : fdopen(streamFd, "wb");
    if (stream_ == nullptr) {
      const std::string reason = errorText(errno);
      if (streamFd >= 0) close(streamFd);
      discard();
      throw CaptureError("cannot open a temporary file for " + target_.name + ": " + reason);
    }
  }
}

StagedFile::~StagedFile() {
  if (!done_) discard();
}

void StagedFile::discard() noexcept {
  if (stream_ != nullptr) std::fclose(stream_);
  stream_ = nullptr;
  if (slot_ >= 0) unlink(temporary_.c_str());
  releaseTemporary(slot_);
  slot_ = -1;
  if (lock_ >= 0) close(lock_);
  lock_ = -1;
  if (through_ > STDOUT_FILENO) close(through_);
  through_ = -1;
  done_ = true;
}

void StagedFile::finish() {
  if (stream_ == nullptr) return;
  const bool flushed = std::fflush(stream_) == 0 && std::ferror(stream_) == 0;
  const int flushError = errno;
  const bool closed = std::fclose(stream_) == 0;
  const int closeError = errno;
  stream_ = nullptr;
  if (!flushed || !closed) {
    throw WriteFailure("cannot write " + target_.name + ": " +
                       errorText(flushed ? closeError : flushError));
  }
}

// ---- Staged directories ----

StagedDirectory::StagedDirectory(const std::string& name, bool force) : name_(name) {
  // "out/" is the directory out.
  std::string trimmed = name;
  while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
  if (trimmed.empty()) throw CaptureError("'' names no directory");
  struct stat info {};
  if (stat(trimmed.c_str(), &info) != 0) {
    const int error = errno;
    if (error != ENOENT && error != ENOTDIR) throw CaptureError(name + ": " + errorText(error));
    path_ = followLinks(trimmed, name);
    checkNewFilePlace(path_, name);
    lock_ = makeTemporary(directoryOf(path_), path_.filename().string(), true, staging_);
  } else {
    if (!S_ISDIR(info.st_mode)) throw CaptureError(name + " is not a directory");
    std::error_code error;
    path_ = fs::canonical(trimmed, error);
    if (error) throw CaptureError(name + ": " + error.message());
    existed_ = true;
    removeLeftovers(path_, "frames");
    for (const auto& entry : fs::directory_iterator(path_, error)) {
      const std::string entryName = entry.path().filename().string();
      if (!force) {
        throw CaptureError(name +
                           " is not empty (frames writes into a new or empty directory; --force "
                           "replaces an earlier frames run in it)");
      }
      if (!isFramesFile(entryName) || !entry.is_regular_file()) {
        throw CaptureError(name + " holds " + entryName +
                           ", which frames did not write (--force replaces only an earlier "
                           "frames run)");
      }
      earlier_.push_back(entryName);
    }
    if (error) throw CaptureError("cannot read directory " + name + ": " + error.message());
    lock_ = makeTemporary(path_, "frames", true, staging_);
  }
  slot_ = holdTemporary(staging_.string(), true);
}

StagedDirectory::~StagedDirectory() {
  if (!done_) discard();
}

void StagedDirectory::discard() noexcept {
  if (slot_ >= 0 || !staging_.empty()) {
    std::error_code ignored;
    fs::remove_all(staging_, ignored);
  }
  releaseTemporary(slot_);
  slot_ = -1;
  if (lock_ >= 0) close(lock_);
  lock_ = -1;
  done_ = true;
}

void StagedDirectory::write(const std::string& fileName,
                            const std::function<void(std::FILE*)>& body) {
  const std::string shown = (fs::path(name_) / fileName).string();
  std::FILE* out = std::fopen((staging_ / fileName).c_str(), "wbx");
  if (out == nullptr) throw WriteFailure("cannot write " + shown + ": " + errorText(errno));
  files_.push_back(fileName);
  try {
    body(out);
  } catch (const CaptureError& error) {
    std::fclose(out);
    throw WriteFailure("cannot write " + shown + ": " + error.what());
  } catch (...) {
    std::fclose(out);
    throw;
  }
  const bool flushed = std::fflush(out) == 0 && std::ferror(out) == 0;
  const int flushError = errno;
  const bool closed = std::fclose(out) == 0;
  if (!flushed || !closed) {
    throw WriteFailure("cannot write " + shown + ": " + errorText(flushed ? errno : flushError));
  }
}

// ---- The commit ----

void OutputCommit::commit() {
  throwIfInterrupted();
  for (StagedFile* file : files_) file->finish();
  // The written-through targets first: a reader can take part of a stream and go, and then
  // nothing else is put in place.
  for (StagedFile* file : files_) {
    if (file->through_ < 0) continue;
    if (lseek(file->lock_, 0, SEEK_SET) != 0) {
      throw WriteFailure("cannot read back the temporary file of " + file->target_.name + ": " +
                         errorText(errno));
    }
    static char buffer[1 << 16];
    for (;;) {
      const ssize_t n = read(file->lock_, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        throw WriteFailure("cannot read back the temporary file of " + file->target_.name + ": " +
                           errorText(errno));
      }
      if (n == 0) break;
      writeThrough(file->through_, buffer, static_cast<std::size_t>(n), file->target_.name);
    }
  }
  const HeldSignals held;
  throwIfInterrupted();
  std::vector<Move> moves;
  for (StagedFile* file : files_) {
    if (file->through_ >= 0) continue;
    if (file->target_.kind == OutputTarget::Kind::existingFile) {
      // The replaced file's permission bits and, where it may, its owner.
      if (fchown(file->lock_, file->target_.owner, file->target_.group) != 0) {
        // Only root may give a file away; the user's own file keeps the user's ownership anyway.
      }
      fchmod(file->lock_, file->target_.mode);
    }
    moves.push_back({file->temporary_, file->target_.path, file->target_.name});
  }
  for (StagedDirectory* directory : directories_) {
    if (!directory->existed_) {
      moves.push_back({directory->staging_, directory->path_, directory->name_});
      continue;
    }
    for (const std::string& name : directory->files_) {
      moves.push_back({directory->staging_ / name, directory->path_ / name,
                       (fs::path(directory->name_) / name).string()});
    }
  }
  std::size_t done = 0;
  try {
    for (; done < moves.size(); ++done) doMove(moves[done]);
  } catch (...) {
    while (done > 0) undoMove(moves[--done]);
    throw;
  }
  // In place: what is left under the temporary names is what the outputs replaced.
  for (StagedFile* file : files_) {
    if (file->through_ < 0) {
      if (pathExists(file->temporary_)) unlink(file->temporary_.c_str());
      releaseTemporary(file->slot_);
      file->slot_ = -1;
    }
    file->discard();
  }
  for (StagedDirectory* directory : directories_) {
    releaseTemporary(directory->slot_);
    directory->slot_ = -1;
    if (directory->existed_) {
      for (const std::string& name : directory->earlier_) {
        if (std::find(directory->files_.begin(), directory->files_.end(), name) ==
            directory->files_.end()) {
          unlink((directory->path_ / name).c_str());
        }
      }
      std::error_code ignored;
      fs::remove_all(directory->staging_, ignored);
    }
    directory->staging_.clear();
    directory->discard();
  }
}

// ---- Signals ----

InterruptGuard::InterruptGuard() {
  if (guardDepth++ > 0) return;
  interruptSignal = 0;
  struct sigaction action {};
  action.sa_handler = onInterrupt;
  sigemptyset(&action.sa_mask);
  for (int i = 0; i < 3; ++i) sigaction(GuardedSignals[i], &action, &previousActions[i]);
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(SIGPIPE, &ignore, &previousPipeAction);
}

InterruptGuard::~InterruptGuard() {
  if (--guardDepth > 0) return;
  for (int i = 0; i < 3; ++i) sigaction(GuardedSignals[i], &previousActions[i], nullptr);
  sigaction(SIGPIPE, &previousPipeAction, nullptr);
}

int pendingInterrupt() { return guardDepth > 0 ? interruptSignal : 0; }

void throwIfInterrupted() {
  if (const int signalNumber = pendingInterrupt()) throw Interrupted{signalNumber};
}

fs::path directoryOf(const fs::path& path) {
  return path.parent_path().empty() ? fs::path(".") : path.parent_path();
}

std::string lowerCaseExtension(const fs::path& file) {
  std::string extension = file.extension().string();
  for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return extension;
}

}  // namespace peldo
