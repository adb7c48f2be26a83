// The ways a capture stops short: an error (a line of text and exit code 2) or a signal.
#pragma once

#include <stdexcept>
#include <string>

namespace peldo {

// Thrown by the capture writers and verbs; the verb prints the message as its one-line error.
struct CaptureError : std::runtime_error {
  explicit CaptureError(const std::string& message) : std::runtime_error(message) {}
};

// Thrown where a capture notices a pending SIGINT, SIGTERM or SIGHUP; the verb exits by it.
struct Interrupted {
  int signalNumber;
};

}  // namespace peldo
