// Tests of the present log's targets: what it refuses at the start, and that it never holds the
// run up.
#include "hosts/present_log.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>

#include "platform/picture.h"
#include "platform/settings.h"
#include "test_support.h"

namespace peldo {
namespace {

using namespace std::chrono_literals;
using testing::temporaryPath;

// The message of the BadSetting that opening `path` throws, or nothing.
std::optional<std::string> refusal(const std::string& path) {
  try {
    PresentLog log(path);
  } catch (const BadSetting& bad) {
    return std::string(bad.what());
  }
  return std::nullopt;
}

// Presents `count` pictures to `log`.
void present(PresentLog& log, int count) {
  StoredPicture stored;
  const Picture picture = stored.view();
  for (int i = 0; i < count; ++i) log.onPresented(picture, SceneLoop::plasma);
}

TEST(PresentLogTest, TargetsThatCannotBeOpenedAreBadSettings) {
  const std::string fifo = temporaryPath("present_log", "fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const struct {
    std::string path;
    const char* cause;
  } cases[] = {
      {"/nonexistent/log", "No such file or directory"},
      {"/tmp", "Is a directory"},
      // A FIFO that nobody reads: refused at once rather than waited on.
      {fifo, "a FIFO that nobody reads"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(refusal(c.path), "PELDO_PRESENT_LOG must be a file that can be written, not '" +
                                   c.path + "' (" + c.cause + ")");
  }
  std::remove(fifo.c_str());
  // A new file, and /dev/null, are taken.
  const std::string file = temporaryPath("present_log", "log");
  EXPECT_EQ(refusal(file), std::nullopt);
  EXPECT_EQ(refusal("/dev/null"), std::nullopt);
  std::remove(file.c_str());
}

TEST(PresentLogTest, WritesALinePerPicture) {
  const std::string file = temporaryPath("present_log", "lines");
  {
    PresentLog log(file);
    present(log, 3);
  }
  std::ifstream in(file);
  std::string line;
  int lines = 0;
  while (std::getline(in, line)) {
    EXPECT_EQ(line.rfind("present plasma 0 0 ", 0), 0u) << line;
    ++lines;
  }
  EXPECT_EQ(lines, 3);
  std::remove(file.c_str());
}

// Runs `body` in a child process, which must end by itself within `limit`; gives what it wrote
// to standard error, or nothing when it had to be killed.
template <typename Body>
std::optional<std::string> inChild(Body body, std::chrono::milliseconds limit) {
  const std::string errors = temporaryPath("present_log", "stderr");
  const pid_t pid = fork();
  if (pid == 0) {
    const int fd = open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(fd, STDERR_FILENO);
    body();
    _exit(0);
  }
  const auto until = std::chrono::steady_clock::now() + limit;
  int status = 0;
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() >= until) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      std::remove(errors.c_str());
      return std::nullopt;
    }
    std::this_thread::sleep_for(10ms);
  }
  std::ifstream in(errors);
  std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  std::remove(errors.c_str());
  return text;
}

TEST(PresentLogTest, AReaderThatNeverReadsHoldsNothingUp) {
  const std::string fifo = temporaryPath("present_log", "slow");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // The reader is there but reads nothing: the pipe fills after some hundreds of lines.
  const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  const std::optional<std::string> errors = inChild(
      [&] {
        PresentLog log(fifo);
        present(log, 5000);
      },
      10s);
  ASSERT_TRUE(errors) << "the log waited for its reader";
  EXPECT_NE(errors->find("lines left out, its reader had no room for them"), std::string::npos)
      << *errors;
  close(reader);
  std::remove(fifo.c_str());
}

TEST(PresentLogTest, AFailedWriteEndsTheLogOnceAndNamesIt) {
  const struct {
    const char* name;
    std::string path;
    const char* cause;
  } cases[] = {
      {"full device", "/dev/full", "No space left on device"},
      {"reader gone", "", "Broken pipe"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = c.path.empty() ? temporaryPath("present_log", "gone") : c.path;
    if (c.path.empty()) {
      ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
    }
    const std::optional<std::string> errors = inChild(
        [&] {
          // The hosts ignore SIGPIPE while they run, so that a write to a reader that has gone
          // fails instead of ending the program.
          signal(SIGPIPE, SIG_IGN);
          // The FIFO's only reader, there at the start and gone before the first line.
          const int reader = c.path.empty() ? open(path.c_str(), O_RDONLY | O_NONBLOCK) : -1;
          PresentLog log(path);
          if (reader >= 0) close(reader);
          present(log, 10);
        },
        10s);
    ASSERT_TRUE(errors);
    EXPECT_EQ(*errors, "peldo: cannot write the present log " + path + ": " + c.cause +
                           "; the log ends here\n");
    if (c.path.empty()) std::remove(path.c_str());
  }
}

}  // namespace
}  // namespace peldo
