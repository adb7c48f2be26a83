// Tests of both programs started with standard input, output or error closed: each is opened on
// /dev/null first, so that no file the programs open later takes its number.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "test_support.h"

namespace peldo::testing {
namespace {

// The shell's redirections that close descriptors, and which they close.
const struct {
  const char* name;
  const char* closing;
} Closings[] = {
    {"input", "<&-"},
    {"output", ">&-"},
    {"error", "2>&-"},
    {"all three", "<&- >&- 2>&-"},
};

TEST(StandardDescriptorsTest, RenderToolWritesTheSameOutputsWithAnyOfThemClosed) {
  // The trace on standard output, the text scenes' text in a file: neither may take the other's
  // place, and a closed standard output takes the trace as /dev/null would.
  const std::string want = temporaryPath("descriptors", "want.txt");
  int code = 0;
  const std::string trace =
      commandOutput(std::string(PELDO_RENDER_PATH) + " trace --stdout " + want, code);
  ASSERT_EQ(code, 0);
  const std::string wantText = readFile(want);
  ASSERT_FALSE(wantText.empty());
  for (const auto& c : Closings) {
    SCOPED_TRACE(c.name);
    const std::string text = temporaryPath("descriptors", "text.txt");
    std::remove(text.c_str());
    const std::string out = commandOutput(
        std::string(PELDO_RENDER_PATH) + " trace --stdout " + text + " " + c.closing, code);
    EXPECT_EQ(code, 0);
    EXPECT_TRUE(readFile(text) == wantText) << "the text scenes' text differs";
    if (std::string(c.closing).find(">&-") == std::string::npos) {
      EXPECT_TRUE(out == trace) << "the trace differs";
    }
    std::remove(text.c_str());
  }
  std::remove(want.c_str());
}

TEST(StandardDescriptorsTest, ClosedStandardOutputIsWrittenAsDevNull) {
  // The trace goes to /dev/null, which takes it all: the run is complete, exit code 0.
  int code = 0;
  commandOutput(std::string(PELDO_RENDER_PATH) + " trace >&-", code);
  EXPECT_EQ(code, 0);
  // The same trace, whatever else is closed.
  const std::string want = commandOutput(std::string(PELDO_RENDER_PATH) + " trace", code);
  ASSERT_EQ(code, 0);
  EXPECT_TRUE(commandOutput(std::string(PELDO_RENDER_PATH) + " trace <&- 2>&-", code) == want);
  EXPECT_EQ(code, 0);
}

TEST(StandardDescriptorsTest, BadInputStillEndsWithItsExitCode) {
  for (const auto& c : Closings) {
    SCOPED_TRACE(c.name);
    int code = 0;
    commandOutput(std::string(PELDO_RENDER_PATH) + " trace --speed 0 " + c.closing, code);
    EXPECT_EQ(code, 2);
    commandOutput(std::string("env PELDO_SPEED=0 ") + PELDO_PATH + " " + c.closing, code);
    EXPECT_EQ(code, 2);
  }
}

}  // namespace
}  // namespace peldo::testing
