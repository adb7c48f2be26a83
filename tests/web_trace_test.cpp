// The web build's core gives the native trace: peldo-trace.js, the trace built by Emscripten,
// run under Node.js.
#include <xxhash.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>

#include "test_support.h"

namespace peldo::testing {
namespace {

TEST(WebTraceTest, WholeTraceIsTheNativePinnedTrace) {
  const std::filesystem::path script = std::filesystem::path(PELDO_WEB_DIR) / "peldo-trace.js";
  int code = 0;
  commandOutput("node --version >/dev/null 2>&1", code);
  if (code != 0) PELDO_SKIP_WITHOUT_TOOL("node is missing (scripts/install-deps --web)");
  if (!std::filesystem::exists(script)) {
    PELDO_SKIP_WITHOUT_TOOL(script.string() + " is missing (scripts/web --no-serve builds it)");
  }
  // Read through a pipe whose reader starts late, so that the pipe fills: Node.js must wait for
  // it rather than drop what it cannot write at once.
  const std::string trace =
      commandOutput("bash -o pipefail -c 'node " + script.string() + " | { sleep 1; cat; }'", code);
  EXPECT_EQ(code, 0);
  EXPECT_EQ(std::count(trace.begin(), trace.end(), '\n'), 91586);
  const unsigned long long hash = XXH3_64bits(trace.data(), trace.size());
  if (hash == WholeTraceHash) return;
  // Where the web build parts from the native one.
  const std::string native = commandOutput(std::string(PELDO_RENDER_PATH) + " trace", code);
  std::istringstream web(trace), reference(native);
  std::string webLine, referenceLine;
  for (long line = 1; std::getline(reference, referenceLine); ++line) {
    if (!std::getline(web, webLine) || webLine != referenceLine) {
      ADD_FAILURE() << "line " << line << ": web '" << webLine << "', native '" << referenceLine
                    << "'";
      break;
    }
  }
  ADD_FAILURE() << "the web trace hashes to " << std::hex << hash << ", not " << WholeTraceHash;
}

}  // namespace
}  // namespace peldo::testing
