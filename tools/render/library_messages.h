// What the encoder libraries print on standard error themselves, kept off the terminal.
#pragma once

#include <cstdio>
#include <string>

namespace peldo {

// While one is alive, descriptor 2 is an unnamed temporary file, so that what a library writes
// there by itself (x264's "x264 [error]: malloc of size ... failed", which no log level of FFmpeg
// silences) reaches no terminal; the tool's own lines go to stream(), standard error as it was.
// The last line the libraries wrote is there for the tool's own one-line error. (In a sanitizer's
// build they are let through, as the sanitizer's own reports must be.)
class LibraryMessages {
 public:
  LibraryMessages();
  ~LibraryMessages();
  LibraryMessages(const LibraryMessages&) = delete;
  LibraryMessages& operator=(const LibraryMessages&) = delete;

  // The tool's standard error, as it was before.
  std::FILE* stream() { return stream_; }
  bool streamIsTerminal() const;
  int streamColumns() const;
  // The last line written to descriptor 2 meanwhile, without its end; empty when none was.
  std::string lastLine() const;

 private:
  int saved_ = -1;
  int captured_ = -1;
  std::FILE* stream_ = nullptr;
};

}  // namespace peldo
