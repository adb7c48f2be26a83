// An X session of a test's own: Xvfb on a display number it picks itself, and optionally a
// window manager, as a desktop session has.
#pragma once

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace peldo::testing {

inline bool onPath(const std::string& program) {
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path ? path : "/usr/bin:/bin");
  std::string dir;
  while (std::getline(dirs, dir, ':')) {
    if (!dir.empty() && access((dir + "/" + program).c_str(), X_OK) == 0) return true;
  }
  return false;
}

class XSession {
 public:
  // Starts Xvfb with a screen of `screen` (WIDTHxHEIGHTxDEPTH) and `serverArguments` added to its
  // own, and then `windowManager` (a program on PATH, or empty for none), waiting until the
  // window manager has taken the screen.
  explicit XSession(const std::vector<std::string>& serverArguments = {},
                    const std::string& windowManager = "",
                    const std::string& screen = "1280x1024x24") {
    if (!onPath("Xvfb")) {
      failure_ = "Xvfb is not installed (Debian package xvfb)";
      return;
    }
    if (!windowManager.empty() && !onPath(windowManager)) {
      failure_ = windowManager + " is not installed";
      return;
    }
    int fds[2];
    if (pipe(fds) != 0) return;
    std::vector<std::string> args = {
        "Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0", screen, "-nolisten", "tcp"};
    args.insert(args.end(), serverArguments.begin(), serverArguments.end());
    server_ = spawn(args, fds[0]);
    close(fds[1]);
    std::string number;
    pollfd p{fds[0], POLLIN, 0};
    char c;
    while (poll(&p, 1, 10000) > 0 && read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    close(fds[0]);
    if (number.empty()) {
      failure_ = "Xvfb did not start";
      return;
    }
    display_ = ":" + number;
    if (windowManager.empty()) return;
    setenv("DISPLAY", display_.c_str(), 1);
    windowManager_ = spawn({windowManager}, -1);
    unsetenv("DISPLAY");
    if (!waitForWindowManager()) failure_ = windowManager + " did not take the screen";
  }

  ~XSession() {
    for (const pid_t pid : {windowManager_, server_}) {
      if (pid <= 0) continue;
      kill(pid, SIGTERM);
      waitpid(pid, nullptr, 0);
    }
  }

  XSession(const XSession&) = delete;
  XSession& operator=(const XSession&) = delete;

  bool running() const { return failure_.empty() && !display_.empty(); }

  // Ends the X server at once, as a crash or a shutdown would, and waits until it has gone.
  void killServer() {
    if (server_ <= 0) return;
    kill(server_, SIGKILL);
    waitpid(server_, nullptr, 0);
    server_ = -1;
  }
  const std::string& display() const { return display_; }
  const std::string& failure() const { return failure_; }

 private:
  // Starts a program with its standard streams on /dev/null, `closeInChild` closed.
  static pid_t spawn(const std::vector<std::string>& args, int closeInChild) {
    const pid_t pid = fork();
    if (pid == 0) {
      if (closeInChild >= 0) close(closeInChild);
      const int devNull = open("/dev/null", O_RDWR);
      dup2(devNull, STDIN_FILENO);
      dup2(devNull, STDOUT_FILENO);
      dup2(devNull, STDERR_FILENO);
      std::vector<char*> argv;
      for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      execvp(argv[0], argv.data());
      _exit(127);
    }
    return pid;
  }

  // A window manager that follows the freedesktop.org rules names its check window on the root.
  bool waitForWindowManager() const {
    Display* x = XOpenDisplay(display_.c_str());
    if (x == nullptr) return false;
    const Atom check = XInternAtom(x, "_NET_SUPPORTING_WM_CHECK", False);
    bool found = false;
    for (int i = 0; i < 200 && !found; ++i) {
      Atom type = 0;
      int format = 0;
      unsigned long count = 0, after = 0;
      unsigned char* data = nullptr;
      if (XGetWindowProperty(x, DefaultRootWindow(x), check, 0, 1, False, XA_WINDOW, &type, &format,
                             &count, &after, &data) == Success &&
          count == 1) {
        found = true;
      }
      if (data != nullptr) XFree(data);
      if (!found) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    XCloseDisplay(x);
    return found;
  }

  pid_t server_ = -1;
  pid_t windowManager_ = -1;
  std::string display_;
  std::string failure_;
};

}  // namespace peldo::testing
