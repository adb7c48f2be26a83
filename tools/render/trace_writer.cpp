// The trace's lines: a picture's hashes as text, and the observer that writes them.
#include "render/trace_writer.h"

#include "platform/display.h"
#include "render/trace_hash.h"

namespace peldo {

// Pixels and palette are hashed apart, so traces that differ show which of the two changed; pixel
// bytes past VisibleBytes don't count.
PictureHashes hashPicture(const Picture& picture) {
  return {traceHash(picture.pixels, VisibleBytes), traceHash(picture.palette, 768)};
}

std::string pictureHashes(const Picture& picture) {
  const PictureHashes hashes = hashPicture(picture);
  // Two 16-digit hashes, the blank and the closing null: 16 + 1 + 16 + 1 = 34.
  char text[34];
  std::snprintf(text, sizeof text, "%016llx %016llx",
                static_cast<unsigned long long>(hashes.pixels),
                static_cast<unsigned long long>(hashes.palette));
  return text;
}

std::string traceLine(std::string_view head, const Picture& picture) {
  std::string line(head);
  line += ' ';
  line += pictureHashes(picture);
  line += '\n';
  return line;
}

void TraceWriter::onAbortTest(const AbortTest& test) {
  writeLine(traceLine(std::to_string(test.frameCounter), test.screen));
}

void TraceWriter::onRunEnded(int exitCode, const Picture& screen) {
  // After any other exit code the trace simply stops at its last abort test, with no end line.
  if (exitCode == 0) writeLine(traceLine("end", screen));
}

void TraceWriter::writeLine(std::string_view line) {
  // Written by length, as a string_view need not end in a null.
  std::fwrite(line.data(), 1, line.size(), out_);
}

}  // namespace peldo
