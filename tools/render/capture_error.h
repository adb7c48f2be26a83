// The one error a capture reports: a line of text naming what went wrong, and exit code 2.
#pragma once

#include <stdexcept>
#include <string>

namespace peldo {

// Thrown by the capture writers and verbs; the verb prints the message as its one-line error.
struct CaptureError : std::runtime_error {
  explicit CaptureError(const std::string& message) : std::runtime_error(message) {}
};

}  // namespace peldo
