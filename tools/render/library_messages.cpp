// Standard error swapped for a temporary file while the encoders run, and put back after.
#include "render/library_messages.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

namespace peldo {

namespace {

// A sanitizer's report goes to descriptor 2 while the run is under way: in such a build the
// libraries' lines are let through, so that no report is lost in the temporary file.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool KeepOffTheTerminal = false;
#else
constexpr bool KeepOffTheTerminal = true;
#endif

}  // namespace

LibraryMessages::LibraryMessages() {
  stream_ = stderr;
  if (!KeepOffTheTerminal) return;
  std::fflush(stderr);
  saved_ = fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
  captured_ = memfd_create("peldo-render-messages", MFD_CLOEXEC);
  if (saved_ < 0 || captured_ < 0 || dup2(captured_, STDERR_FILENO) < 0) {
    // Without a place to put them, the libraries' lines go where they went.
    if (saved_ >= 0) close(saved_);
    saved_ = -1;
    stream_ = stderr;
    return;
  }
  const int toolFd = fcntl(saved_, F_DUPFD_CLOEXEC, 3);
  stream_ = toolFd < 0 ? nullptr : fdopen(toolFd, "w");
  if (stream_ == nullptr) {
    if (toolFd >= 0) close(toolFd);
    stream_ = stderr;
  } else {
    setvbuf(stream_, nullptr, _IONBF, 0);
  }
}

LibraryMessages::~LibraryMessages() {
  if (stream_ != stderr) std::fclose(stream_);
  std::fflush(stderr);
  if (saved_ >= 0) {
    dup2(saved_, STDERR_FILENO);
    close(saved_);
  }
  if (captured_ >= 0) close(captured_);
}

bool LibraryMessages::streamIsTerminal() const {
  return isatty(saved_ >= 0 ? saved_ : STDERR_FILENO) == 1;
}

int LibraryMessages::streamColumns() const {
  winsize size{};
  if (ioctl(saved_ >= 0 ? saved_ : STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) {
    return size.ws_col;
  }
  return 80;
}

std::string LibraryMessages::lastLine() const {
  if (captured_ < 0) return {};
  std::fflush(stderr);
  // The last kilobyte holds the last line of any library's message.
  const off_t size = lseek(captured_, 0, SEEK_END);
  if (size <= 0) return {};
  const off_t from = size > 1024 ? size - 1024 : 0;
  std::string text(static_cast<std::size_t>(size - from), '\0');
  const ssize_t n = pread(captured_, text.data(), text.size(), from);
  if (n <= 0) return {};
  text.resize(static_cast<std::size_t>(n));
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  const std::size_t start = text.find_last_of('\n');
  return start == std::string::npos ? text : text.substr(start + 1);
}

}  // namespace peldo
