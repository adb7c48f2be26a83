// The trace's lines: a picture's two hashes, and the observer that writes one line per abort test.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "app/run_observer.h"
#include "platform/picture.h"

namespace peldo {

// The trace's hashes of a picture: XXH3-64 (seed 0) of the 64,000 visible bytes and of the 768
// palette components.
struct PictureHashes {
  std::uint64_t pixels;
  std::uint64_t palette;
};
PictureHashes hashPicture(const Picture& picture);
// The same as 16 lowercase hex digits each, with a blank between.
std::string pictureHashes(const Picture& picture);

// One line of the trace: `head` (the frame counter, or "end"), a blank, the picture's hashes and
// a line feed.
std::string traceLine(std::string_view head, const Picture& picture);

// Follows a run and writes its trace: a line at every abort test, headed by the frame counter as
// it stands there, and a line headed "end" after a normal end (exit code 0). The render tool's
// trace and the web build's (peldo-trace.js) are both this one.
class TraceWriter : public RunObserver {
 public:
  explicit TraceWriter(std::FILE* out) : out_(out) {}

  void onAbortTest(const AbortTest& test) override;
  void onRunEnded(int exitCode, const Picture& screen) override;

 protected:
  // Writes one line, its line feed included, to the stream; a writer that must stop the run
  // when the stream cannot take it does so here.
  virtual void writeLine(std::string_view line);

 private:
  std::FILE* out_;
};

}  // namespace peldo
