// The ways a capture stops short: an error (a line of text and exit code 2, or 1 for an output that
// could not be written during the run), or a signal.
#pragma once

#include <stdexcept>
#include <string>

namespace peldo {

// Thrown by the capture writers and verbs; the verb prints the message as its one-line error and
// exits with 2: bad input, found before anything is put in place.
struct CaptureError : std::runtime_error {
  explicit CaptureError(const std::string& message) : std::runtime_error(message) {}
};

// An output that could not be written once the run was under way (a full disk, an I/O error): the
// message names the file and the cause, and the verb exits with 1, leaving nothing behind.
struct WriteFailure : CaptureError {
  explicit WriteFailure(const std::string& message) : CaptureError(message) {}
};

// Thrown where a capture notices a pending SIGINT, SIGTERM or SIGHUP, or a reader that has gone
// away (SIGPIPE); the verb exits by it.
struct Interrupted {
  int signalNumber;
};

}  // namespace peldo
