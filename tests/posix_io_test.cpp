// Tests of what both interactive hosts share: whole writes, raw keys, input bytes, signals.
#include "hosts/posix_io.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pthread.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "platform/program.h"

namespace peldo {
namespace {

using namespace std::chrono_literals;

// A pipe whose ends the test closes as it goes.
struct Pipe {
  Pipe() {
    int fds[2];
    EXPECT_EQ(pipe(fds), 0);
    read = fds[0];
    write = fds[1];
  }
  ~Pipe() {
    closeRead();
    closeWrite();
  }
  void closeRead() {
    if (read >= 0) close(read);
    read = -1;
  }
  void closeWrite() {
    if (write >= 0) close(write);
    write = -1;
  }
  // Fills the pipe to the brim, so that the next write would wait.
  void fill() const {
    const int flags = fcntl(write, F_GETFL);
    fcntl(write, F_SETFL, flags | O_NONBLOCK);
    const std::string block(65536, 'x');
    while (::write(write, block.data(), block.size()) > 0) {
    }
    fcntl(write, F_SETFL, flags);
  }
  std::string drain() const {
    std::string all;
    char buffer[65536];
    pollfd in{read, POLLIN, 0};
    while (poll(&in, 1, 0) > 0 && (in.revents & POLLIN) != 0) {
      const ssize_t n = ::read(read, buffer, sizeof buffer);
      if (n <= 0) break;
      all.append(buffer, static_cast<std::size_t>(n));
    }
    return all;
  }
  int read = -1;
  int write = -1;
};

// A terminal: the program's side (the slave) and the side of whoever types and reads (master).
struct Terminal {
  Terminal() { EXPECT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0); }
  ~Terminal() {
    closeMaster();
    if (slave >= 0) close(slave);
  }
  void closeMaster() {
    if (master >= 0) close(master);
    master = -1;
  }
  void type(const std::string& bytes) const {
    ASSERT_EQ(::write(master, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }
  int master = -1;
  int slave = -1;
};

// ---------------------------------------------------------------------------------------------
// Whole writes

// What a write of 100,000 bytes gives on each kind of output.
struct WriteCase {
  const char* name;
  int expected;  // 0 or the error
};
void PrintTo(const WriteCase& c, std::ostream* out) { *out << c.name; }

class WriteAllTest : public ::testing::TestWithParam<WriteCase> {
 protected:
  IgnoredSigpipe ignoredSigpipe;
};

TEST_P(WriteAllTest, GivesWhatTheOutputDid) {
  const std::string bytes(100'000, 'p');
  const std::string_view name = GetParam().name;
  int result = -1;
  if (name == "pipe_read_meanwhile") {
    Pipe pipe;
    std::string arrived;
    std::thread reader([&] {
      char buffer[4096];
      ssize_t n;
      while ((n = ::read(pipe.read, buffer, sizeof buffer)) > 0) {
        arrived.append(buffer, static_cast<std::size_t>(n));
      }
    });
    result = writeAll(pipe.write, bytes);
    pipe.closeWrite();
    reader.join();
    EXPECT_EQ(arrived, bytes);
  } else if (name == "reader_gone") {
    Pipe pipe;
    pipe.closeRead();
    result = writeAll(pipe.write, bytes);
  } else if (name == "device_full") {
    const int full = open("/dev/full", O_WRONLY | O_CLOEXEC);
    ASSERT_GE(full, 0);
    result = writeAll(full, bytes);
    close(full);
  } else if (name == "terminal_hung_up") {
    Terminal terminal;
    terminal.closeMaster();
    result = writeAll(terminal.slave, bytes);
  } else if (name == "not_open") {
    Pipe pipe;
    const int fd = pipe.write;
    pipe.closeWrite();
    result = writeAll(fd, bytes);
  } else if (name == "full_until_deadline") {
    Pipe pipe;
    pipe.fill();
    const auto start = SteadyClock::now();
    result = writeAll(pipe.write, bytes, {.deadline = start + 100ms});
    const auto took = SteadyClock::now() - start;
    EXPECT_GE(took, 100ms);
    EXPECT_LT(took, 5s);
  } else if (name == "full_until_input") {
    // Input on a watched descriptor ends the wait; `waited` says to stop.
    Pipe pipe, input;
    pipe.fill();
    int calls = 0;
    std::thread typist([&] {
      std::this_thread::sleep_for(20ms);
      EXPECT_EQ(::write(input.write, "k", 1), 1);
    });
    result = writeAll(pipe.write, bytes, {.watched = {input.read, -1}, .waited = [&] {
                                            ++calls;
                                            return input.drain().empty();
                                          }});
    typist.join();
    EXPECT_GE(calls, 1);
  }
  EXPECT_EQ(result, GetParam().expected) << std::strerror(result);
}

INSTANTIATE_TEST_SUITE_P(
    Outputs, WriteAllTest,
    ::testing::Values(WriteCase{"pipe_read_meanwhile", 0}, WriteCase{"reader_gone", EPIPE},
                      WriteCase{"device_full", ENOSPC}, WriteCase{"terminal_hung_up", EIO},
                      WriteCase{"not_open", EBADF}, WriteCase{"full_until_deadline", ETIMEDOUT},
                      WriteCase{"full_until_input", ECANCELED}),
    [](const ::testing::TestParamInfo<WriteCase>& test) { return std::string(test.param.name); });

// A write held by a full pipe ends when an ending signal comes, whichever thread takes it: the
// thread that writes (its poll is interrupted) or another one (the wake byte ends the poll).
class WriteAllSignalTest : public ::testing::TestWithParam<bool> {};

TEST_P(WriteAllSignalTest, EndsAWaitForRoomAtAnEndingSignal) {
  const bool otherThread = GetParam();
  constexpr int Signals[] = {SIGTERM};
  clearEndingSignal();
  installSignalHandler(Signals, onEndingSignal);
  Pipe pipe;
  pipe.fill();
  // The other thread takes the signal; the writing thread keeps it blocked, so that only the
  // wake byte can end its wait.
  sigset_t terminate;
  sigemptyset(&terminate);
  sigaddset(&terminate, SIGTERM);
  const pthread_t writer = pthread_self();
  std::thread sender([&] {
    std::this_thread::sleep_for(50ms);
    if (otherThread) {
      raise(SIGTERM);  // to this thread
    } else {
      pthread_kill(writer, SIGTERM);
    }
  });
  sigset_t before;
  if (otherThread) pthread_sigmask(SIG_BLOCK, &terminate, &before);
  const auto start = SteadyClock::now();
  const int result =
      writeAll(pipe.write, std::string(10000, 's'),
               {.deadline = start + 10s, .watched = {signalWakeFd(), -1}, .waited = [] {
                  drainSignalWake();
                  return pendingEndingSignal() == 0;
                }});
  const auto took = SteadyClock::now() - start;
  sender.join();
  if (otherThread) pthread_sigmask(SIG_SETMASK, &before, nullptr);
  restoreSignalActions(Signals);
  EXPECT_EQ(result, ECANCELED) << std::strerror(result);
  EXPECT_EQ(pendingEndingSignal(), SIGTERM);
  EXPECT_LT(took, 5s);
  clearEndingSignal();
}

INSTANTIATE_TEST_SUITE_P(Threads, WriteAllSignalTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& test) {
                           return test.param ? "OtherThread" : "WritingThread";
                         });

struct FailureCase {
  int error;
  const char* output;
  bool terminal;
  int exitCode;
  const char* message;
  int endingSignal = 0;  // recorded before the failure
};

TEST(WriteFailure, EndsTheRunAsTheReadmeSays) {
  const FailureCase cases[] = {
      // The reader has gone: as SIGPIPE would have ended it, without a word.
      {EPIPE, "standard output", false, 141, ""},
      {EPIPE, "standard output", true, 141, ""},
      // A terminal's EIO is its hang-up, as SIGHUP would have ended it.
      {EIO, "the terminal", true, 129, ""},
      {EIO, "standard output", true, 129, ""},
      // Anything else is named: a full disk, a failing one.
      {EIO, "standard output", false, 1,
       "peldo: cannot write to standard output: Input/output error"},
      {ENOSPC, "standard output", false, 1,
       "peldo: cannot write to standard output: No space left on device"},
      {ENOSPC, "the terminal", true, 1,
       "peldo: cannot write to the terminal: No space left on device"},
      {EBADF, "standard output", false, 1,
       "peldo: cannot write to standard output: Bad file descriptor"},
      // An ending signal already recorded ended the run, whatever followed from it (the reader
      // of a pipe that Ctrl+C ended too, a terminal closed after its SIGHUP).
      {EPIPE, "standard output", false, 130, "", SIGINT},
      {ENOSPC, "standard output", false, 143, "", SIGTERM},
      {EIO, "the terminal", true, 131, "", SIGQUIT},
  };
  for (const FailureCase& c : cases) {
    const WriteFailure failure = writeFailure(c.error, c.output, c.terminal, c.endingSignal);
    EXPECT_EQ(failure.exitCode, c.exitCode) << std::strerror(c.error) << " on " << c.output;
    EXPECT_EQ(failure.message, c.message) << std::strerror(c.error) << " on " << c.output;
  }
}

// The run's way out after a failed write takes the ending signal recorded so far: Ctrl+C on a
// pipeline ends peldo and the pipe's reader together, and the write that sees the reader gone
// must not turn 130 into 141.
TEST(WriteFailure, TheRunEndsWithTheSignalRecordedBeforeIt) {
  clearEndingSignal();
  recordEndingSignal(SIGINT);
  ::testing::internal::CaptureStderr();
  int exitCode = -1;
  try {
    endRunAfterWriteFailure(EPIPE, "standard output", false);
  } catch (const ProgramExit& exit) {
    exitCode = exit.exitCode;
  }
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  clearEndingSignal();
  drainSignalWake();
  EXPECT_EQ(exitCode, 128 + SIGINT);
}

// A host's write to its standard output: what goes, what a deadline drops, what a wait stops,
// and the way out of a failure, with the window or the terminal given back first.
struct StdoutCase {
  const char* name;
  enum Output { room, full, readerGone, diskFull } output;
  bool stopWaiting;  // the wait's `waited` stops the write; else its deadline is now
  bool stopped;      // what the write gives
  int exitCode;      // -1: the run goes on
  const char* message;
};

TEST(WriteStdoutOrEndRun, GoesStopsOrEndsTheRun) {
  const IgnoredSigpipe ignoredSigpipe;
  const StdoutCase cases[] = {
      {"all of it goes", StdoutCase::room, false, false, -1, ""},
      {"the deadline drops the rest", StdoutCase::full, false, false, -1, ""},
      {"a wait that stops it", StdoutCase::full, true, true, -1, ""},
      {"the reader gone, as SIGPIPE would", StdoutCase::readerGone, false, false, 141, ""},
      {"a full disk, named", StdoutCase::diskFull, false, false, 1,
       "peldo: cannot write to standard output: No space left on device\n"},
  };
  clearEndingSignal();
  for (const StdoutCase& c : cases) {
    Pipe pipe;
    if (c.output == StdoutCase::full) pipe.fill();
    if (c.output == StdoutCase::readerGone) pipe.closeRead();
    const int fd =
        c.output == StdoutCase::diskFull ? open("/dev/full", O_WRONLY | O_CLOEXEC) : pipe.write;
    ASSERT_GE(fd, 0) << c.name;
    const WriteWait wait = c.stopWaiting
                               ? WriteWait{.sliceMilliseconds = 1, .waited = [] { return false; }}
                               : WriteWait{.deadline = SteadyClock::now()};
    int givenBack = 0;
    int exitCode = -1;
    bool stopped = false;
    ::testing::internal::CaptureStderr();
    try {
      stopped = writeStdoutOrEndRun(fd, "hello", wait, false, [&] { ++givenBack; });
    } catch (const ProgramExit& exit) {
      exitCode = exit.exitCode;
    }
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.message) << c.name;
    if (c.output == StdoutCase::diskFull) close(fd);
    EXPECT_EQ(stopped, c.stopped) << c.name;
    EXPECT_EQ(exitCode, c.exitCode) << c.name;
    EXPECT_EQ(givenBack, c.exitCode >= 0 ? 1 : 0) << c.name;
    if (c.output == StdoutCase::room) {
      EXPECT_EQ(pipe.drain(), "hello");
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Keys and bytes

TEST(TerminalKeyReader, ReadsTheKeysOfATerminalInRawMode) {
  Terminal terminal;
  termios saved{};
  ASSERT_EQ(tcgetattr(terminal.slave, &saved), 0);
  const termios raw = rawModes(saved, false);
  ASSERT_EQ(tcsetattr(terminal.slave, TCSANOW, &raw), 0);
  // Enter comes as 13 (no translation to a line feed), Ctrl+C as 3 (no SIGINT), a cursor key's
  // sequence as one key.
  terminal.type("a\r\x03\x1b[A");
  TerminalKeyReader reader;
  ASSERT_TRUE(reader.read(terminal.slave, 1000));
  const std::vector<KeyEntry> keys = reader.takeKeys();
  ASSERT_EQ(keys.size(), 4u);
  EXPECT_EQ(keys[0].charCode, 'a');
  EXPECT_EQ(keys[1].charCode, 13);
  EXPECT_EQ(keys[2].charCode, 3);
  EXPECT_EQ(keys[3].charCode, 0);
  EXPECT_EQ(keys[3].scanCode, 72);
  EXPECT_EQ(reader.untilQuiet(), std::nullopt);
}

TEST(TerminalKeyReader, TakesALoneEscOnceInputIsQuiet) {
  Terminal terminal;
  termios saved{};
  ASSERT_EQ(tcgetattr(terminal.slave, &saved), 0);
  const termios raw = rawModes(saved, false);
  ASSERT_EQ(tcsetattr(terminal.slave, TCSANOW, &raw), 0);
  terminal.type("\x1b");
  TerminalKeyReader reader;
  ASSERT_TRUE(reader.read(terminal.slave, 1000));
  // At once it may still start a sequence.
  EXPECT_TRUE(reader.takeKeys().empty());
  const std::optional<SteadyClock::duration> left = reader.untilQuiet();
  ASSERT_TRUE(left);
  EXPECT_GT(*left, SteadyClock::duration::zero());
  std::this_thread::sleep_for(*left + 1ms);
  const std::vector<KeyEntry> keys = reader.takeKeys();
  ASSERT_EQ(keys.size(), 1u);
  EXPECT_EQ(keys[0].charCode, 27);
}

TEST(TerminalKeyReader, SeesTheTerminalGo) {
  {
    Terminal terminal;
    terminal.closeMaster();  // the terminal's window closed: EIO, or a hang-up
    TerminalKeyReader reader;
    EXPECT_FALSE(reader.read(terminal.slave, 1000));
  }
  {
    Pipe pipe;
    pipe.closeWrite();  // the end of input
    TerminalKeyReader reader;
    EXPECT_FALSE(reader.read(pipe.read, 1000));
  }
  {
    Pipe pipe;  // nothing typed: still there
    TerminalKeyReader reader;
    EXPECT_TRUE(reader.read(pipe.read, 0));
    EXPECT_TRUE(reader.takeKeys().empty());
  }
}

TEST(ReadByte, GivesAByteTheEndOrNothingYet) {
  Pipe pipe, wake;
  ASSERT_EQ(write(pipe.write, "z", 1), 1);
  EXPECT_EQ(readByte(pipe.read, 1000), 'z');
  EXPECT_EQ(readByte(pipe.read, 10), NoByteYet);
  // A wake byte ends the wait at once.
  ASSERT_EQ(write(wake.write, "w", 1), 1);
  const auto start = SteadyClock::now();
  EXPECT_EQ(readByte(pipe.read, 10000, wake.read), NoByteYet);
  EXPECT_LT(SteadyClock::now() - start, 5s);
  pipe.closeWrite();
  EXPECT_EQ(readByte(pipe.read, 1000), EndOfInput);
}

TEST(EndingSignals, TheFirstIsKeptAndTheSecondSeesIt) {
  // Installing a handler opens the wake pipe.
  constexpr int Signals[] = {SIGUSR2};
  installSignalHandler(Signals, onEndingSignal);
  restoreSignalActions(Signals);
  clearEndingSignal();
  EXPECT_EQ(pendingEndingSignal(), 0);
  EXPECT_EQ(recordEndingSignal(SIGINT), 0);
  EXPECT_EQ(recordEndingSignal(SIGTERM), SIGINT);
  EXPECT_EQ(pendingEndingSignal(), SIGTERM);
  // Each recording woke a poll on the wake pipe.
  ASSERT_GE(signalWakeFd(), 0);
  pollfd wake{signalWakeFd(), POLLIN, 0};
  EXPECT_EQ(poll(&wake, 1, 0), 1);
  drainSignalWake();
  EXPECT_EQ(poll(&wake, 1, 0), 0);
  clearEndingSignal();
}

// An ending signal that comes after the host has let the signals go, while the program is on
// its way out, ends it with 128 + its number, as during the run: never by the signal itself (for
// SIGQUIT a core dump). One that was ignored before stays ignored.
struct LateSignalCase {
  const char* name;
  int signal;
  bool ignoredBefore;
  int exitCode;  // of the program that raises it and then exits with 0
};
void PrintTo(const LateSignalCase& c, std::ostream* out) { *out << c.name; }

class LateSignalTest : public ::testing::TestWithParam<LateSignalCase> {};

TEST_P(LateSignalTest, EndsTheProgramWithItsExitCode) {
  const LateSignalCase& c = GetParam();
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (c.ignoredBefore) signal(c.signal, SIG_IGN);
    const int signals[] = {c.signal};
    installSignalHandler(signals, onEndingSignal);
    restoreSignalActions(signals);
    raise(c.signal);
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status)
                                 << (WCOREDUMP(status) ? " with a core dump" : "");
  EXPECT_EQ(WEXITSTATUS(status), c.exitCode);
}

INSTANTIATE_TEST_SUITE_P(Signals, LateSignalTest,
                         ::testing::Values(LateSignalCase{"Sigint", SIGINT, false, 128 + SIGINT},
                                           LateSignalCase{"Sigterm", SIGTERM, false, 128 + SIGTERM},
                                           LateSignalCase{"Sighup", SIGHUP, false, 128 + SIGHUP},
                                           LateSignalCase{"Sigquit", SIGQUIT, false, 128 + SIGQUIT},
                                           LateSignalCase{"IgnoredSighup", SIGHUP, true, 0}),
                         [](const ::testing::TestParamInfo<LateSignalCase>& test) {
                           return test.param.name;
                         });

}  // namespace
}  // namespace peldo
