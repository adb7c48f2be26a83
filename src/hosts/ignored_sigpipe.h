// SIGPIPE ignored while an interactive host runs.
#pragma once

#include <signal.h>

namespace peldo {

// While it lives, a write to a standard output whose reader has gone (peldo | head) fails with
// EPIPE, so that the host can end the run with its window closed or its terminal given back;
// SIGPIPE itself would end the program on the spot. The previous action comes back at the end.
class IgnoredSigpipe {
 public:
  IgnoredSigpipe() {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGPIPE, &ignore, &previous_);
  }
  ~IgnoredSigpipe() { sigaction(SIGPIPE, &previous_, nullptr); }
  IgnoredSigpipe(const IgnoredSigpipe&) = delete;
  IgnoredSigpipe& operator=(const IgnoredSigpipe&) = delete;

 private:
  struct sigaction previous_ {};
};

}  // namespace peldo
