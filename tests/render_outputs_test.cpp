// The render tool's outputs: every kind of target resolved by the one rule, staged files and
// directories committed together or not at all, and what a killed run left removed.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "render/atomic_file.h"
#include "render/capture_error.h"
#include "render/library_messages.h"
#include "test_support.h"

namespace peldo::testing {
namespace {

namespace fs = std::filesystem;

void writeFile(const fs::path& file, const std::string& text) {
  std::ofstream(file, std::ios::binary) << text;
}

// A fresh directory for one test, the current directory while it lives, removed afterwards.
class Place {
 public:
  Place() {
    char pattern[] = "/tmp/peldo-outputs-XXXXXX";
    path_ = mkdtemp(pattern);
    previous_ = fs::current_path();
    fs::current_path(path_);
  }
  ~Place() {
    fs::current_path(previous_);
    fs::remove_all(path_);
  }
  const fs::path& path() const { return path_; }
  // Every entry, hidden ones too, with "/" after a directory's name and "@" after a link's.
  std::vector<std::string> entries(const fs::path& under = ".") const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(path_ / under)) {
      std::string name = entry.path().filename().string();
      if (entry.is_symlink()) {
        name += "@";
      } else if (entry.is_directory()) {
        name += "/";
      }
      names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
  }

 private:
  fs::path path_;
  fs::path previous_;
};

mode_t modeOf(const fs::path& file) {
  struct stat info {};
  stat(file.c_str(), &info);
  return info.st_mode;
}

std::string errorOf(const std::function<void()>& step) {
  try {
    step();
  } catch (const CaptureError& error) {
    return error.what();
  }
  return "";
}

// Stages `text` for each target and commits them together.
void writeAll(const std::vector<OutputTarget>& targets, const std::string& text) {
  std::vector<std::unique_ptr<StagedFile>> files;
  OutputCommit commit;
  for (const OutputTarget& target : targets) {
    files.push_back(std::make_unique<StagedFile>(target));
    std::fputs(text.c_str(), files.back()->stream());
    commit.add(*files.back());
  }
  commit.commit();
}

// ---- Targets ----

TEST(RenderOutputsTest, EveryKindOfTargetByTheOneRule) {
  Place place;
  const mode_t umaskNow = umask(022);
  umask(umaskNow);
  writeFile("old.txt", "old");
  chmod("old.txt", 0640);
  writeFile("real.txt", "old");
  chmod("real.txt", 0604);
  fs::create_symlink("real.txt", "link.txt");
  fs::create_symlink("nowhere.txt", "dangling.txt");
  fs::create_symlink("self", "self");
  fs::create_directory("dir");
  ASSERT_EQ(mkfifo("fifo", 0600), 0);
  writeFile("plain", "x");

  // A FIFO is written through to its reader, which the test plays.
  std::string fromFifo;
  std::thread reader([&] {
    std::ifstream in("fifo", std::ios::binary);
    fromFifo.assign(std::istreambuf_iterator<char>(in), {});
  });

  using Kind = OutputTarget::Kind;
  const struct {
    const char* name;
    bool force;
    std::optional<Kind> kind;  // none: refused
    const char* says;          // what the refusal says
  } cases[] = {
      {"new.txt", false, Kind::newFile, ""},
      {"old.txt", false, std::nullopt, "old.txt exists (--force replaces it)"},
      {"old.txt", true, Kind::existingFile, ""},
      {"link.txt", true, Kind::existingFile, ""},
      {"link.txt", false, std::nullopt, "link.txt exists (--force replaces it)"},
      {"dangling.txt", false, Kind::newFile, ""},
      {"self", true, std::nullopt, "self: Too many levels of symbolic links"},
      {"dir", true, std::nullopt, "dir is a directory"},
      {"missing/out.txt", false, std::nullopt, "directory missing does not exist"},
      {"plain/out.txt", false, std::nullopt, "plain is not a directory"},
      {"/dev/null", false, Kind::passThrough, ""},
      {"fifo", false, Kind::passThrough, ""},
      {"-", false, Kind::standardOutput, ""},
      {"", false, std::nullopt, "names no file"},
  };
  std::vector<OutputTarget> accepted;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (!c.kind) {
      const std::string error = errorOf([&] { resolveOutput(c.name, c.force); });
      EXPECT_NE(error.find(c.says), std::string::npos) << error;
      continue;
    }
    const OutputTarget target = resolveOutput(c.name, c.force);
    EXPECT_EQ(target.kind, *c.kind);
    if (target.kind != Kind::standardOutput) accepted.push_back(target);
  }
  // All the accepted ones at once; standard output has its own test below.
  writeAll(accepted, "new");
  reader.join();

  EXPECT_EQ(readFile("new.txt"), "new");
  EXPECT_EQ(modeOf("new.txt") & 0777, 0666 & ~umaskNow);
  // Replaced, with the permission bits it had.
  EXPECT_EQ(readFile("old.txt"), "new");
  EXPECT_EQ(modeOf("old.txt") & 07777, 0640u);
  // A link is followed: the link stays, its target is replaced, a dangling one's is made.
  EXPECT_TRUE(fs::is_symlink("link.txt"));
  EXPECT_EQ(readFile("real.txt"), "new");
  EXPECT_EQ(modeOf("real.txt") & 07777, 0604u);
  EXPECT_TRUE(fs::is_symlink("dangling.txt"));
  EXPECT_EQ(readFile("nowhere.txt"), "new");
  // A device and a FIFO stay what they are.
  EXPECT_TRUE(S_ISCHR(modeOf("/dev/null")));
  EXPECT_TRUE(S_ISFIFO(modeOf("fifo")));
  EXPECT_EQ(fromFifo, "new");
  // No temporary file is left anywhere.
  EXPECT_EQ(place.entries(),
            (std::vector<std::string>{"dangling.txt@", "dir/", "fifo", "link.txt@", "new.txt",
                                      "nowhere.txt", "old.txt", "plain", "real.txt", "self@"}));
}

TEST(RenderOutputsTest, DashIsStandardOutputWrittenThrough) {
  Place place;
  // Standard output, for the while, is a file the test reads.
  std::fflush(stdout);
  const int saved = dup(STDOUT_FILENO);
  const int file = open("captured", O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(file, 0);
  dup2(file, STDOUT_FILENO);
  close(file);
  {
    const OutputTarget target = resolveOutput("-", false);
    writeAll({target}, "to standard output");
  }
  dup2(saved, STDOUT_FILENO);
  close(saved);
  EXPECT_EQ(readFile("captured"), "to standard output");
  EXPECT_EQ(place.entries(), std::vector<std::string>{"captured"});
}

TEST(RenderOutputsTest, TwoNamesOfOneFileAreTheSameOutput) {
  Place place;
  writeFile("a.txt", "a");
  fs::create_symlink("a.txt", "to-a.txt");
  fs::create_directory("sub");
  const struct {
    const char* first;
    const char* second;
    bool same;
  } cases[] = {
      {"a.txt", "./a.txt", true},          {"a.txt", "to-a.txt", true},
      {"new.txt", "sub/../new.txt", true}, {"new.txt", "other.txt", false},
      {"a.txt", "new.txt", false},         {"/dev/null", "/dev/null", true},
      {"/dev/null", "/dev/zero", false},   {"-", "-", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(sameOutput(resolveOutput(c.first, true), resolveOutput(c.second, true)), c.same)
        << c.first << " and " << c.second;
  }
}

// ---- Commits ----

TEST(RenderOutputsTest, ACommitPutsAllInPlaceOrNone) {
  Place place;
  writeFile("a.txt", "old a");
  // The second rename fails (its temporary file is gone): the first is undone, the old file back.
  {
    StagedFile a(resolveOutput("a.txt", true));
    StagedFile b(resolveOutput("b.txt", false));
    std::fputs("new a", a.stream());
    std::fputs("new b", b.stream());
    unlink(b.temporaryPath().c_str());
    OutputCommit commit;
    commit.add(a);
    commit.add(b);
    const std::string error = errorOf([&] { commit.commit(); });
    EXPECT_NE(error.find("cannot rename into b.txt"), std::string::npos) << error;
  }
  EXPECT_EQ(place.entries(), std::vector<std::string>{"a.txt"});
  EXPECT_EQ(readFile("a.txt"), "old a");
  // A written-through target that fails stops the commit before any rename.
  {
    StagedFile a(resolveOutput("a.txt", true));
    StagedFile full(resolveOutput("/dev/full", false));
    std::fputs("new a", a.stream());
    std::fputs("text", full.stream());
    OutputCommit commit;
    commit.add(a);
    commit.add(full);
    try {
      commit.commit();
      ADD_FAILURE() << "committed onto /dev/full";
    } catch (const WriteFailure& error) {
      EXPECT_EQ(std::string(error.what()), "cannot write /dev/full: No space left on device");
    }
  }
  EXPECT_EQ(place.entries(), std::vector<std::string>{"a.txt"});
  EXPECT_EQ(readFile("a.txt"), "old a");
  // Left uncommitted, a staged file leaves nothing.
  {
    StagedFile a(resolveOutput("a.txt", true));
    StagedFile c(resolveOutput("c.txt", false), StagedFile::Access::byName);
    std::fputs("half", a.stream());
    writeFile(c.temporaryPath(), "half");
  }
  EXPECT_EQ(place.entries(), std::vector<std::string>{"a.txt"});
  EXPECT_EQ(readFile("a.txt"), "old a");
}

TEST(RenderOutputsTest, APendingSignalStopsTheCommit) {
  Place place;
  writeFile("old.txt", "old");
  {
    InterruptGuard guard;
    StagedFile file(resolveOutput("old.txt", true));
    std::fputs("new", file.stream());
    // While the guard is alive the signal only raises its flag.
    raise(SIGINT);
    OutputCommit commit;
    commit.add(file);
    try {
      commit.commit();
      ADD_FAILURE() << "committed after a signal";
    } catch (const Interrupted& signal) {
      EXPECT_EQ(signal.signalNumber, SIGINT);
    }
  }
  EXPECT_EQ(place.entries(), std::vector<std::string>{"old.txt"});
  EXPECT_EQ(readFile("old.txt"), "old");
  // The signal was the guard's: without one, nothing is pending.
  EXPECT_EQ(pendingInterrupt(), 0);
  EXPECT_NO_THROW(throwIfInterrupted());
}

TEST(RenderOutputsTest, AWriteFailureNamesTheTargetAndTheCause) {
  Place place;
  StagedFile file(resolveOutput("out.txt", false));
  // The stream's own buffer fills, and nothing reaches a file that cannot take it: /dev/full
  // stands in for the temporary file.
  const int full = open("/dev/full", O_WRONLY);
  ASSERT_GE(full, 0);
  dup2(full, fileno(file.stream()));
  close(full);
  std::fputs("text", file.stream());
  try {
    file.finish();
    ADD_FAILURE() << "finished on a full file";
  } catch (const WriteFailure& error) {
    EXPECT_EQ(std::string(error.what()), "cannot write out.txt: No space left on device");
  }
}

// ---- What a killed run left ----

TEST(RenderOutputsTest, LeftoversOfAKilledRunAreRemovedAndNamed) {
  Place place;
  std::vector<std::string> notices;
  setLeftoverNotice([&](const std::string& notice) { notices.push_back(notice); });
  writeFile(".a.png.partial-4242-0", "dead");
  fs::create_directory(".a.png.partial-4242-1");
  writeFile(".a.png.partial-4242-1/frame_000001.png", "dead");
  // One that a live run holds, and names that are not a run's temporaries.
  writeFile(".a.png.partial-4243-0", "alive");
  const int held = open(".a.png.partial-4243-0", O_RDONLY);
  ASSERT_EQ(flock(held, LOCK_EX), 0);
  writeFile(".a.png.partial-x", "other");
  writeFile(".b.png.partial-4242-0", "another target's");
  {
    StagedFile file(resolveOutput("a.png", false));
    OutputCommit commit;
    commit.add(file);
    commit.commit();
  }
  close(held);
  setLeftoverNotice(nullptr);
  EXPECT_EQ(place.entries(), (std::vector<std::string>{".a.png.partial-4243-0", ".a.png.partial-x",
                                                       ".b.png.partial-4242-0", "a.png"}));
  std::sort(notices.begin(), notices.end());
  EXPECT_EQ(notices, (std::vector<std::string>{
                         "removed .a.png.partial-4242-0, left by a run that was killed",
                         "removed .a.png.partial-4242-1, left by a run that was killed"}));
}

// ---- Directories ----

void writeFrames(const std::string& dir, bool force, int count) {
  StagedDirectory frames(dir, force);
  for (int i = 1; i <= count; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "frame_%06d.png", i);
    frames.write(name, [&](std::FILE* out) { std::fprintf(out, "%d of %d", i, count); });
  }
  frames.write("frames.txt", [&](std::FILE* out) { std::fprintf(out, "%d", count); });
  OutputCommit commit;
  commit.add(frames);
  commit.commit();
}

TEST(RenderOutputsTest, AFramesDirectoryAppearsWholeOrNotAtAll) {
  Place place;
  // New: made under a hidden name, renamed into place.
  writeFrames("out/", false, 3);
  EXPECT_EQ(place.entries(), std::vector<std::string>{"out/"});
  EXPECT_EQ(place.entries("out"), (std::vector<std::string>{"frame_000001.png", "frame_000002.png",
                                                            "frame_000003.png", "frames.txt"}));
  // In use: refused without --force; with it, the earlier run is replaced, none of it left.
  EXPECT_NE(errorOf([] { StagedDirectory("out", false); }).find("out is not empty"),
            std::string::npos);
  writeFrames("out", true, 2);
  EXPECT_EQ(place.entries("out"),
            (std::vector<std::string>{"frame_000001.png", "frame_000002.png", "frames.txt"}));
  EXPECT_EQ(readFile("out/frame_000002.png"), "2 of 2");
  EXPECT_EQ(readFile("out/frames.txt"), "2");
  // Anything frames did not write is never replaced.
  writeFile("out/notes.txt", "mine");
  EXPECT_NE(errorOf([] {
              StagedDirectory("out", true);
            }).find("out holds notes.txt, which frames did not write"),
            std::string::npos);
  // An empty one, by a link: the files move in, the link stays.
  fs::create_directory("empty");
  fs::create_symlink("empty", "to-empty");
  writeFrames("to-empty", false, 1);
  EXPECT_TRUE(fs::is_symlink("to-empty"));
  EXPECT_EQ(place.entries("empty"), (std::vector<std::string>{"frame_000001.png", "frames.txt"}));
  // A file that cannot be written is named with the cause, and nothing is left.
  {
    StagedDirectory frames("failed", false);
    frames.write("frame_000001.png", [](std::FILE*) {});
    const std::string error = errorOf([&] {
      frames.write("frame_000002.png",
                   [](std::FILE*) { throw CaptureError("No space left on device"); });
    });
    EXPECT_EQ(error, "cannot write failed/frame_000002.png: No space left on device");
  }
  EXPECT_EQ(place.entries(), (std::vector<std::string>{"empty/", "out/", "to-empty@"}));
  const struct {
    const char* name;
    const char* says;
  } refused[] = {
      {"out/notes.txt", "out/notes.txt is not a directory"},
      {"missing/out", "directory missing does not exist"},
      {"", "names no directory"},
  };
  for (const auto& c : refused) {
    EXPECT_NE(errorOf([&] { StagedDirectory(c.name, false); }).find(c.says), std::string::npos)
        << c.name << ": " << errorOf([&] { StagedDirectory(c.name, false); });
  }
}

// ---- The libraries' own lines ----

TEST(RenderOutputsTest, LibrariesLinesAreKeptOffStandardErrorAndTheLastOneKept) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "a sanitizer's build lets them through";
#endif
  Place place;
  std::fflush(stderr);
  const int saved = dup(STDERR_FILENO);
  const int file = open("stderr", O_WRONLY | O_CREAT | O_TRUNC, 0600);
  dup2(file, STDERR_FILENO);
  close(file);
  std::string last;
  {
    LibraryMessages messages;
    // As x264 writes when a malloc fails: straight to descriptor 2.
    const std::string line = "x264 [error]: malloc of size 41350960 failed\n";
    EXPECT_EQ(write(STDERR_FILENO, "x264 [info]: an earlier line\n", 29), 29);
    EXPECT_EQ(write(STDERR_FILENO, line.data(), line.size()), static_cast<ssize_t>(line.size()));
    std::fputs("the tool's own line\n", messages.stream());
    last = messages.lastLine();
  }
  std::fputs("after\n", stderr);
  std::fflush(stderr);
  dup2(saved, STDERR_FILENO);
  close(saved);
  EXPECT_EQ(last, "x264 [error]: malloc of size 41350960 failed");
  EXPECT_EQ(readFile("stderr"), "the tool's own line\nafter\n");
}

}  // namespace
}  // namespace peldo::testing
