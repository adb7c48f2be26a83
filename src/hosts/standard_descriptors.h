// The programs' first step: standard input, output and error that were closed opened on /dev/null.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace peldo {

// Opens each of descriptors 0, 1 and 2 that the program was started without (`peldo >&-`) on
// /dev/null: standard input for reading, the others for writing. Called before anything else is
// opened, so that no file, terminal or display connection opened later takes a standard
// descriptor's number, and text meant for standard output lands in it (in a window, the X
// server's stream). A closed standard input therefore reads as /dev/null does: not the console,
// so that the intro ends at its first abort test, as `peldo </dev/null` does. Where /dev/null
// cannot be opened, the root directory opened for reading holds the number instead: a read or a
// write there fails, as on a closed descriptor.
inline void openClosedStandardDescriptors() {
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    int opened = open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
    if (opened < 0) opened = open("/", O_RDONLY | O_DIRECTORY);
    // The lowest free number is taken, which is `fd` as the lower ones are open by now.
    if (opened >= 0 && opened != fd) {
      dup2(opened, fd);
      close(opened);
    }
  }
}

}  // namespace peldo
