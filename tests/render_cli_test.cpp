// peldo-render's command line and its files end to end: options read strictly, every kind of
// target, a full disk, interrupts at each stage of a run, standard input from odd files.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "render/capture_error.h"
#include "render/render_cli.h"
#include "test_support.h"

namespace peldo::testing {
namespace {

namespace fs = std::filesystem;

// A fresh directory for one test, removed afterwards.
class Place {
 public:
  Place() {
    // A writable array, not a literal: mkdtemp puts the unique name over the six X's in place, and
    // the directory it makes is open to this user alone.
    char pattern[] = "/tmp/peldo-cli-XXXXXX";
    path_ = mkdtemp(pattern);
  }
  // Symbolic links are removed as links and not followed, so the tests may leave links that point
  // to themselves or to nothing.
  ~Place() { fs::remove_all(path_); }
  const fs::path& path() const { return path_; }
  std::string operator/(const std::string& name) const { return (path_ / name).string(); }
  // Every entry, hidden ones too.
  std::vector<std::string> entries(const fs::path& under = ".") const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(path_ / under)) {
      names.push_back(entry.path().filename().string());
    }
    // A directory is listed in no particular order; sorting lets the tests compare the result with
    // a written-out list.
    std::sort(names.begin(), names.end());
    return names;
  }

 private:
  fs::path path_;
};

struct Result {
  // Stays -1 unless the process ended by exiting.
  int exitCode = -1;
  std::string out;
  std::string err;
  // Counts line ends, so a test for one line also demands that the message ends with a newline.
  int lines() const { return static_cast<int>(std::count(err.begin(), err.end(), '\n')); }
};

// Runs peldo-render with `arguments` (shell words) in `directory`.
Result render(const std::string& arguments, const fs::path& directory = fs::temp_directory_path()) {
  // The captured output goes to a directory of its own, so that it does not show among the entries
  // of the `directory` under test.
  char pattern[] = "/tmp/peldo-cli-out-XXXXXX";
  const fs::path scratch = mkdtemp(pattern);
  // `arguments` goes into the shell command unquoted, so spaces split it into words. The cd comes
  // first so that relative names in it mean files in `directory`; if the cd fails, the tool is not
  // started and the shell's own exit code comes back.
  const std::string command = "cd '" + directory.string() + "' && " + PELDO_RENDER_PATH + " " +
                              arguments + " >" + (scratch / "out").string() + " 2>" +
                              (scratch / "err").string();
  const int status = std::system(command.c_str());
  Result result;
  // std::system gives the wait status of the shell, which passes on the exit code of its last
  // command, here the tool's.
  result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  result.out = readFile(scratch / "out");
  result.err = readFile(scratch / "err");
  fs::remove_all(scratch);
  return result;
}

// Eight bytes and no zero among them, so the string holds them whole; tests compare it with the
// first 8 bytes of a file. The escape \x89 ends at P, which is no hexadecimal digit.
const std::string PngSignature = "\x89PNG\r\n\x1a\n";

// ---- The command line, as a unit ----

TEST(RenderCommandLineTest, EachOptionStrictlyAndAtMostOnce) {
  // `says` is a part of the expected message. The values sit at the edges: 1e-7 is a valid number
  // but below the least speed of 0.000001, and 18446744073709551616 is 2^64, one more than 64 bits
  // can hold, so a parser that wrapped would read it as 0.
  const struct {
    const char* verb;
    Arguments args;
    const char* says;  // empty: taken
  } cases[] = {
      {"screenshot", {"a.png", "--at", "1"}, ""},
      {"screenshot", {"--at=1", "a.png", "--force", "--no-display"}, ""},
      {"trace", {"--key", "1:a", "--key", "2:0,59", "--sleep-key", "1:shift"}, ""},
      {"video", {"-", "--format", "gif", "--stdout", "-"}, ""},
      {"screenshot", {"a.png", "--at", "1", "--at", "2"}, "--at is given 2 times"},
      {"trace", {"--speed", "2", "--speed", "3"}, "--speed is given 2 times"},
      {"trace", {"--stdout", "a", "--stdout", "b"}, "--stdout is given 2 times"},
      {"screenshot", {"a.png", "--at"}, "--at needs a value"},
      {"trace", {"--bogus"}, "unknown option '--bogus'"},
      {"trace", {"-x"}, "unknown option '-x'"},
      {"trace", {"--at", "1"}, "unknown option '--at'"},
      {"frames", {"--from", "plasma"}, "the directory to write is missing"},
      {"screenshot", {"--at", "1"}, "the PNG file to write is missing"},
      {"video", {}, "the video file to write is missing"},
      {"frames", {"a", "b"}, "writes one directory, not 2 ('a', 'b')"},
      {"trace", {"file"}, "takes no file ('file')"},
      {"trace", {"--speed", "0"}, "--speed takes a number from 0.000001 up, or max, not '0'"},
      {"trace", {"--speed", "1e-7"}, "not '1e-7'"},
      {"trace", {"--speed", "nan"}, "not 'nan'"},
      {"trace", {"--speed", " 2"}, "not ' 2'"},
      {"trace", {"--key", "0:a"}, "--key takes N:KEY with N a whole number from 1 up, not '0:a'"},
      {"trace", {"--key", "+1:a"}, "not '+1:a'"},
      {"trace", {"--key", "18446744073709551616:a"}, "not '18446744073709551616:a'"},
      {"trace", {"--key", "1:"}, "KEY one character"},
      {"trace", {"--sleep-key", "1:256"}, "--sleep-key takes N:KEY"},
  };
  for (const auto& c : cases) {
    try {
      const std::optional<CommandLine> line = parseCommandLine(c.verb, c.args);
      EXPECT_TRUE(line.has_value());
      // Reached when nothing was thrown: a row that expects a message fails here.
      EXPECT_STREQ(c.says, "") << c.verb << " was taken";
    } catch (const UsageError& error) {
      // Needed besides the search below it, because an empty text is found in any message: without
      // this line a row that should be taken would pass although it was refused.
      EXPECT_NE(std::string(c.says), "") << c.verb << ": " << error.what();
      EXPECT_NE(std::string(error.what()).find(c.says), std::string::npos)
          << c.verb << ": " << error.what();
    }
  }
  // --help and -h anywhere among the words ask for the verb's help.
  EXPECT_FALSE(parseCommandLine("frames", {"out", "--help"}).has_value());
  // The request for help wins even with an unknown option beside it, which by itself would throw,
  // as the '--bogus' row above shows.
  EXPECT_FALSE(parseCommandLine("video", {"-h", "--bogus"}).has_value());
  // Taken apart without a check because no word here asks for help, the case that gives no value.
  // Both spellings are used, the value as the next word and after an equals sign.
  const CommandLine line =
      *parseCommandLine("video", {"v.gif", "--from", "plasma", "--to=floor", "--force"});
  EXPECT_EQ(line.target, "v.gif");
  EXPECT_EQ(line.from, "plasma");
  EXPECT_EQ(line.to, "floor");
  EXPECT_TRUE(line.run.force);
}

TEST(RenderCommandLineTest, SizesInPlainDigitsWithinTheRange) {
  // 4294967312 is 2^32 + 16: cut to 32 bits it would become a valid 16, so it must be refused
  // before any narrowing. Leading zeros are plain digits and are taken as decimal, 0001x0002 being
  // 1 by 2, while 0x10 is a width of 0 and not a hexadecimal number.
  const struct {
    const char* text;
    int width, height;  // 0: refused
  } cases[] = {
      {"1280x960", 1280, 960}, {"1x1", 1, 1},       {"8192x8192", 8192, 8192},
      {"0001x0002", 1, 2},     {"0x10", 0, 0},      {"8193x10", 0, 0},
      {"4294967312x16", 0, 0}, {" 1280x960", 0, 0}, {"1280x 960", 0, 0},
      {"+1280x960", 0, 0},     {"1280x960 ", 0, 0}, {"-1x5", 0, 0},
      {"1280X960", 0, 0},      {"1280x", 0, 0},     {"x960", 0, 0},
      {"1280x960x2", 0, 0},    {"1e3x960", 0, 0},   {"", 0, 0},
  };
  for (const auto& c : cases) {
    try {
      // A refused row holds 0 and 0, so if its text were read as a size with a side other than 0,
      // the comparison below would fail.
      const std::pair<int, int> size = parseSize(c.text, 1, 8192);
      EXPECT_EQ(size, std::make_pair(c.width, c.height)) << c.text;
    } catch (const UsageError& error) {
      // Fails for a row with a real width, which should not have been refused.
      EXPECT_EQ(c.width, 0) << c.text << ": " << error.what();
      EXPECT_NE(std::string(error.what()).find("each side from 1 to 8192"), std::string::npos)
          << error.what();
    }
  }
}

TEST(RenderCommandLineTest, EachVerbsHelpNamesEveryOptionItTakes) {
  for (const std::string verb : {"trace", "run", "screenshot", "frames", "video"}) {
    const std::string help = helpText(verb);
    // The options come from the parser's side, so one that is added there without a word in the
    // help text fails here.
    for (const std::string& option : verbOptions(verb)) {
      if (option == "--help") continue;
      EXPECT_NE(help.find(option), std::string::npos) << verb << " " << option;
    }
    const std::optional<CommandLine> asked = parseCommandLine(verb, {"--help"});
    EXPECT_FALSE(asked.has_value()) << verb;
  }
}

// ---- The tool's own words, end to end ----

TEST(RenderCommandLineTest, TheToolsOwnLinesAndExitCodes) {
  const std::string version = render("--version").out;
  // rfind with position 0 can match at the very start alone, which makes it a test for a prefix.
  EXPECT_EQ(version.rfind("peldo-render ", 0), 0u) << version;
  EXPECT_EQ(std::count(version.begin(), version.end(), '\n'), 1);
  EXPECT_EQ(render("-h").out, render("--help").out);
  EXPECT_NE(render("--help").out.find("Exit codes:"), std::string::npos);
  EXPECT_EQ(render("frames -h").out.rfind("usage: peldo-render frames DIR", 0), 0u);
  EXPECT_EQ(render("help video").out, render("video --help").out);
  const struct {
    const char* arguments;
    const char* says;
  } bad[] = {
      {"",
       "peldo-render: which verb? the verbs: trace, run, screenshot, frames, video (see "
       "peldo-render --help)"},
      {"nosuchverb",
       "peldo-render: unknown verb 'nosuchverb'; the verbs: trace, run, "
       "screenshot, frames, video (see peldo-render --help)"},
      {"frams out", "unknown verb 'frams' (did you mean frames?)"},
      {"--speed 2 trace", "unknown option '--speed' (options come after the verb)"},
      {"frames",
       "peldo-render frames: the directory to write is missing (see peldo-render "
       "frames --help)"},
      {"screenshot a.png --at 1 --at 2", "--at is given 2 times"},
  };
  // Bad usage has one shape whatever the mistake: exit code 2, a single line on standard error and
  // nothing on standard output, where a script might take it for data.
  for (const auto& b : bad) {
    const Result run = render(b.arguments);
    EXPECT_EQ(run.exitCode, 2) << b.arguments;
    EXPECT_EQ(run.lines(), 1) << b.arguments << ": " << run.err;
    EXPECT_NE(run.err.find(b.says), std::string::npos) << b.arguments << ": " << run.err;
    EXPECT_EQ(run.out, "") << b.arguments;
  }
}

// ---- Targets ----

TEST(RenderTargetsTest, EveryKindOfTargetEndToEnd) {
  Place place;
  const fs::path& d = place.path();
  std::ofstream(d / "old.png") << "old";
  // An unusual mode, so that the check further down can tell whether --force keeps the mode of the
  // file it replaces.
  chmod((d / "old.png").c_str(), 0640);
  // The link stores the bare name, which is looked up from the link's own directory, so its target
  // may be made after it.
  fs::create_symlink("real.png", d / "link.png");
  std::ofstream(d / "real.png") << "old";
  // The test does not make nowhere.png itself: the run that writes through this link has to create
  // it.
  fs::create_symlink("nowhere.png", d / "dangling.png");
  // Following this link leads back to it, so the system gives up with ELOOP, the "Too many levels
  // of symbolic links" expected below.
  fs::create_symlink("self", d / "self");
  fs::create_directory(d / "dir");
  // Starts with a space because it is appended straight to the words of a row.
  const std::string at = " --at plasma:5";
  // The rows share one directory and run in this order, so each sees what the earlier ones left:
  // old.png is refused first while it holds its old text, then replaced with --force. Pairs of
  // targets count as the same file by what they reach, not by spelling: link.png and real.png
  // clash.
  const struct {
    std::string arguments;
    int exitCode;
    const char* says;  // on standard error
  } cases[] = {
      {"screenshot new.png" + at, 0, ""},
      {"screenshot old.png" + at, 2, "old.png exists (--force replaces it)"},
      {"screenshot old.png --force" + at, 0, ""},
      {"screenshot link.png --force" + at, 0, ""},
      {"screenshot dangling.png" + at, 0, ""},
      {"screenshot self" + at, 2, "self: Too many levels of symbolic links"},
      {"screenshot dir" + at, 2, "dir is a directory"},
      {"screenshot same.png --stdout same.png" + at, 2, "name the same file, same.png"},
      {"screenshot link.png --force --stdout real.png" + at, 2, "name the same file"},
      {"screenshot - --stdout -" + at, 2, "name the same file, -"},
      {"screenshot /dev/null --stdout /dev/null" + at, 2, "name the same file"},
      {"screenshot text.png --stdout /dev/null" + at, 0, ""},
      {"trace --stdout self", 2, "self: Too many levels of symbolic links"},
      {"trace --stdout dir", 2, "dir is a directory"},
      {"trace --stdout old.png", 2, "old.png exists (--force replaces it)"},
  };
  for (const auto& c : cases) {
    const Result run = render(c.arguments, d);
    EXPECT_EQ(run.exitCode, c.exitCode) << c.arguments << ": " << run.err;
    // An empty `says` is found in any text, so the rows that succeed ask nothing of standard
    // error.
    EXPECT_NE(run.err.find(c.says), std::string::npos) << c.arguments << ": " << run.err;
    if (c.exitCode != 0) {
      EXPECT_EQ(run.lines(), 1) << c.arguments << ": " << run.err;
    }
  }
  // The full list also shows what must be missing: same.png from a refused run, and any hidden
  // leftover of a staged write. nowhere.png is there because the dangling link was written
  // through.
  EXPECT_EQ(place.entries(),
            (std::vector<std::string>{"dangling.png", "dir", "link.png", "new.png", "nowhere.png",
                                      "old.png", "real.png", "self", "text.png"}));
  for (const char* png : {"new.png", "old.png", "real.png", "nowhere.png", "text.png"}) {
    EXPECT_EQ(readFile(d / png).substr(0, 8), PngSignature) << png;
  }
  // The same moment gives the same bytes, whether the file was new or replaced an old one.
  EXPECT_EQ(readFile(d / "new.png"), readFile(d / "old.png"));
  struct stat info {};
  ASSERT_EQ(stat((d / "old.png").c_str(), &info), 0);
  // The mask drops the file type that st_mode also carries and keeps the permission bits with
  // setuid, setgid and sticky.
  EXPECT_EQ(info.st_mode & 07777, 0640u);
  // is_symlink looks at the link itself. Had the run renamed its result onto the name, a regular
  // file would stand here instead.
  EXPECT_TRUE(fs::is_symlink(d / "link.png"));
  EXPECT_TRUE(fs::is_symlink(d / "dangling.png"));
  // Checks that the rows with /dev/null wrote to the device and did not put a file in its place,
  // which a rename could do when the tests run as root.
  ASSERT_EQ(stat("/dev/null", &info), 0);
  EXPECT_TRUE(S_ISCHR(info.st_mode));
  // - is standard output, for the capture and for the intro's text.
  const Result toStdout = render("screenshot -" + at, d);
  EXPECT_EQ(toStdout.exitCode, 0) << toStdout.err;
  EXPECT_EQ(toStdout.out, readFile(d / "new.png"));
  const Result text = render("screenshot text2.png --stdout -" + at, d);
  EXPECT_EQ(text.exitCode, 0) << text.err;
  EXPECT_NE(text.out.find("PeLdO"), std::string::npos);
  // The dash must not have been taken for a file name.
  EXPECT_FALSE(fs::exists(d / "-"));
  // A FIFO is written through to its reader.
  ASSERT_EQ(mkfifo((d / "fifo").c_str(), 0600), 0);
  std::string fromFifo;
  // The reader needs its own thread, started before the run: opening a FIFO waits for the other
  // end, and render() returns only after the tool has ended. `fromFifo` may be read once the
  // thread is joined.
  std::thread reader([&] { fromFifo = readFile(d / "fifo"); });
  const Result fifo = render("video fifo --format gif --to 1 --size 64x48", d);
  reader.join();
  EXPECT_EQ(fifo.exitCode, 0) << fifo.err;
  EXPECT_EQ(fromFifo.substr(0, 6), "GIF89a");
  // lstat and the type test show that the FIFO itself survived and was not replaced by a regular
  // file.
  ASSERT_EQ(lstat((d / "fifo").c_str(), &info), 0);
  EXPECT_TRUE(S_ISFIFO(info.st_mode));
}

// ---- A full disk ----

// A small file system to fill: a tmpfs where this machine lets the test mount one.
class SmallDisk {
 public:
  SmallDisk() {
    char pattern[] = "/tmp/peldo-full-XXXXXX";
    path_ = mkdtemp(pattern);
    const std::string mount =
        "mount -t tmpfs -o size=256k peldo-full '" + path_.string() + "' 2>/dev/null";
    // Mounting usually needs root. A refusal is no failure of the test: mounted() then tells it to
    // do without this disk.
    mounted_ = std::system(mount.c_str()) == 0;
  }
  ~SmallDisk() {
    // The unmount has to come first, since a directory cannot be removed while a file system is
    // mounted on it.
    if (mounted_) std::system(("umount '" + path_.string() + "'").c_str());
    fs::remove_all(path_);
  }
  bool mounted() const { return mounted_; }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
  bool mounted_ = false;
};

// Goes from /dev/full to a small disk that fills and then to the same disk mounted read-only. The
// exit code tells the kinds apart: 1 for a write that failed during the run, 2 for a target that
// could be refused before it.
TEST(RenderFaultsTest, AFullDiskNamesTheFileAndLeavesNothing) {
  // /dev/full always; a disk that fills during the run where one can be mounted.
  {
    Place place;
    const struct {
      const char* arguments;
      const char* says;
    } cases[] = {
        {"screenshot /dev/full --at 1", "cannot write /dev/full: No space left on device"},
        {"screenshot a.png --at 1 --stdout /dev/full",
         "cannot write /dev/full: No space left on device"},
        {"trace --stdout /dev/full", "cannot write /dev/full: No space left on device"},
        {"frames out --to title:2 --stdout /dev/full",
         "cannot write /dev/full: No space left on device"},
        {"video /dev/full --format mkv --to 1 --size 64x48",
         "cannot write /dev/full: No space left on device"},
    };
    for (const auto& c : cases) {
      const Result run = render(c.arguments, place.path());
      EXPECT_EQ(run.exitCode, 1) << c.arguments << ": " << run.err;
      EXPECT_EQ(run.lines(), 1) << run.err;
      EXPECT_NE(run.err.find(c.says), std::string::npos) << c.arguments << ": " << run.err;
      // Holds for two targets as well: when the text cannot go to /dev/full, the picture a.png or
      // the directory `out` must not stay behind either.
      EXPECT_EQ(place.entries(), std::vector<std::string>{}) << c.arguments;
    }
    // Standard output on /dev/full: what each verb writes there cannot be written.
    const struct {
      const char* arguments;
      const char* says;
    } stdoutCases[] = {
        {"trace",
         "peldo-render trace: cannot write the trace to standard output: No space left on "
         "device\n"},
        {"run", "peldo-render run: cannot write to standard output: No space left on device\n"},
        {"run --speed max",
         "peldo-render run: cannot write to standard output: No space left on device\n"},
    };
    for (const auto& c : stdoutCases) {
      int code = 0;
      // The order of the redirections matters: standard error is first joined to the output being
      // captured, then standard output alone moves to /dev/full. The other way round, the message
      // would go to /dev/full too.
      const std::string said = commandOutput(
          std::string(PELDO_RENDER_PATH) + " " + c.arguments + " 2>&1 >/dev/full", code);
      EXPECT_EQ(code, 1) << c.arguments;
      EXPECT_EQ(said, c.says) << c.arguments;
    }
  }
  SmallDisk disk;
  if (!disk.mounted()) {
    std::fprintf(stderr, "(no tmpfs can be mounted here: /dev/full alone)\n");
    return;
  }
  const struct {
    const char* arguments;
    const char* says;
    // True for a row that would succeed on the empty disk; it is skipped in the first pass and run
    // in the second, with the filler in place.
    bool fits;  // on the empty disk
  } cases[] = {
      {"frames out --from plasma", "cannot write out/frame_0000", false},
      // The plasma: every frame a picture of its own (the title card before it is one frame
      // held, which would fit).
      {"video v.mkv --from plasma --to plasma:60 --size 320x240", "cannot write v.mkv: ", false},
      // A 63 KB picture and the intro's text, about 100 KB, fit on the empty disk but not once
      // it is nearly full.
      {"screenshot a.png --at plasma:3 --kind scaled --size 2000x1500",
       "cannot write a.png: ", true},
      {"trace --stdout t.txt", "cannot write t.txt: ", true},
  };
  for (const bool full : {false, true}) {
    // 220 KB of the 256 KB leave about 36 KB, too little for the 63 KB picture or the 100 KB text.
    // The unnamed stream is closed at the end of this statement, so the bytes are written out
    // before the first run.
    if (full) std::ofstream(disk.path() / "fill") << std::string(220 * 1024, 'x');
    for (const auto& c : cases) {
      if (c.fits && !full) continue;
      const Result run = render(c.arguments, disk.path());
      EXPECT_EQ(run.exitCode, 1) << c.arguments << ": " << run.err;
      EXPECT_EQ(run.lines(), 1) << run.err;
      EXPECT_NE(run.err.find(c.says), std::string::npos) << c.arguments << ": " << run.err;
      EXPECT_NE(run.err.find("No space left on device"), std::string::npos) << run.err;
      std::vector<std::string> left;
      for (const auto& entry : fs::directory_iterator(disk.path())) {
        // The filler belongs to the test; whatever else is found, hidden names included, was left
        // by the run.
        if (entry.path().filename() != "fill") left.push_back(entry.path().filename().string());
      }
      EXPECT_EQ(left, std::vector<std::string>{}) << c.arguments;
    }
  }
  // With the filler gone, lack of room can no longer be the reason for a refusal.
  fs::remove(disk.path() / "fill");
  // A read-only file system is bad input, found before the run.
  std::system(("mount -o remount,ro '" + disk.path().string() + "'").c_str());
  for (const char* arguments : {"screenshot a.png --at 1", "frames out", "trace --stdout t.txt"}) {
    const Result run = render(arguments, disk.path());
    EXPECT_EQ(run.exitCode, 2) << arguments;
    EXPECT_NE(run.err.find("cannot write in directory .: Read-only file system"), std::string::npos)
        << arguments << ": " << run.err;
  }
}

// ---- Interrupts ----

// peldo-render started in `directory`, its standard output and error to files there.
class Child {
 public:
  // Standard input and output are /dev/null, and standard error goes to a file in the temporary
  // directory, outside `directory`, so that it does not count as something the run left there.
  Child(const fs::path& directory, std::vector<std::string> args) {
    pid_ = fork();
    if (pid_ == 0) {
      // The forked copy leaves with _exit, which runs none of the test program's exit handlers and
      // does not flush its buffers a second time. 127 is what a shell gives for a command it could
      // not start.
      if (chdir(directory.c_str()) != 0) _exit(127);
      const int null = open("/dev/null", O_RDWR);
      dup2(null, STDIN_FILENO);
      dup2(null, STDOUT_FILENO);
      // Named after the child's own process number, which the parent knows as pid_, so errorFile()
      // finds the file without any exchange between the two.
      const int err =
          open((fs::temp_directory_path() / ("peldo-cli-err-" + std::to_string(getpid()))).c_str(),
               O_WRONLY | O_CREAT | O_TRUNC, 0600);
      dup2(err, STDERR_FILENO);
      // execv asks for pointers to non-const characters but does not change them. The list has to
      // end with a null pointer, and the strings in `args` live until execv replaces the process.
      std::vector<char*> argv{const_cast<char*>(PELDO_RENDER_PATH)};
      for (std::string& arg : args) argv.push_back(arg.data());
      argv.push_back(nullptr);
      execv(PELDO_RENDER_PATH, argv.data());
      _exit(127);
    }
  }
  ~Child() {
    // Covers a test that stops early at a failed assertion. The test of pid_ matters: after a
    // failed fork it is -1, and kill(-1, ...) would signal every process this user may signal.
    if (pid_ > 0 && !ended_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, &status_, 0);
    }
    fs::remove(errorFile());
  }
  pid_t pid() const { return pid_; }
  // Waits until `ready` holds, for a minute at most; false when the child ended first.
  bool waitFor(const std::function<bool()>& ready) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < until) {
      // Asked before looking at the child, so a run that reached the state and ended between two
      // looks still counts as ready.
      if (ready()) return true;
      if (waitpid(pid_, &status_, WNOHANG) == pid_) {
        // The child is now reaped and its number may be given to another process, so neither
        // status() nor the destructor may wait for it or kill it again.
        ended_ = true;
        return false;
      }
      usleep(500);
    }
    return false;
  }
  int status() {
    // Blocks until the child ends. Later calls give the stored status, in the raw form that
    // WIFEXITED and its relatives take.
    if (!ended_) waitpid(pid_, &status_, 0);
    ended_ = true;
    return status_;
  }
  // Complete only once the child has ended, so the tests call status() first.
  std::string errors() const { return readFile(errorFile()); }

 private:
  fs::path errorFile() const {
    return fs::temp_directory_path() / ("peldo-cli-err-" + std::to_string(pid_));
  }
  pid_t pid_ = -1;
  int status_ = 0;
  bool ended_ = false;
};

// The files in the hidden directory that a frames run into a new `out` stages.
std::size_t stagedFrames(const fs::path& directory) {
  for (const auto& entry : fs::directory_iterator(directory)) {
    const std::string name = entry.path().filename().string();
    if (name.rfind(".out.partial-", 0) == 0 && entry.is_directory()) {
      // The run may remove or rename its directory between the listing and this look. With the
      // error code, a directory that cannot be opened gives an end iterator, and so a count of 0,
      // instead of an exception.
      std::error_code error;
      return static_cast<std::size_t>(
          std::distance(fs::directory_iterator(entry.path(), error), fs::directory_iterator()));
    }
  }
  return 0;
}

TEST(RenderFaultsTest, AnInterruptAtAnyStageLeavesNothing) {
  const struct {
    const char* stage;
    int signals;
  } cases[] = {{"start", 1},  {"start", 2},       {"middle", 1},
               {"middle", 2}, {"final flush", 1}, {"final flush", 2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.stage) + ", " + std::to_string(c.signals) + " signal(s)");
    // Declared before the child, so it is destroyed after it: the process is gone before its
    // directory is removed.
    Place place;
    std::vector<std::string> args = {"frames", "out"};
    std::thread reader;
    int readerEnd = -1;
    if (std::string(c.stage) == "final flush") {
      // The intro's text (about 100 KB) goes to a FIFO whose reader takes nothing: the run
      // waits in its last step, writing it through, with every frame staged.
      ASSERT_EQ(mkfifo((place.path() / "text").c_str(), 0600), 0);
      args.insert(args.end(), {"--from", "floor:400", "--stdout", "text"});
      // Opening the FIFO for reading waits until the run opens it for writing, and the run is
      // started further down; done on this thread, the open would hang.
      reader = std::thread([&] { readerEnd = open((place.path() / "text").c_str(), O_RDONLY); });
    }
    Child child(place.path(), args);
    const auto staged = [&] {
      for (const auto& entry : fs::directory_iterator(place.path())) {
        if (entry.path().filename().string().rfind(".out.partial-", 0) == 0) return true;
      }
      return false;
    };
    if (std::string(c.stage) == "start") {
      // The run has begun once its directory is staged, before the first picture.
      ASSERT_TRUE(child.waitFor(staged));
    } else if (std::string(c.stage) == "middle") {
      // Twenty staged pictures show a run well under way.
      ASSERT_TRUE(child.waitFor([&] { return stagedFrames(place.path()) >= 20; }));
    } else if (std::string(c.stage) == "final flush") {
      // The join returns once the run has opened the FIFO, and makes `readerEnd` ready to use
      // here.
      reader.join();
      // frames.txt is looked for in any directory, so it is found whatever name the staged one
      // has.
      ASSERT_TRUE(child.waitFor([&] {
        for (const auto& entry : fs::directory_iterator(place.path())) {
          if (entry.is_directory() && fs::exists(entry.path() / "frames.txt")) return true;
        }
        return false;
      }));
      // Gives the run 20 ms to get from frames.txt to the write that blocks: a pipe on Linux holds
      // 64 KB by default, less than the text, and nobody reads.
      usleep(20000);
    }
    // Sent back to back. Signals of this kind do not queue, so a second SIGINT that comes while
    // the first is still pending is lost in it. The child is not yet reaped, so its number is
    // still its own even if it has ended.
    for (int i = 0; i < c.signals; ++i) kill(child.pid(), SIGINT);
    const int status = child.status();
    // Closed after the child's end: without a reader, the blocked write would fail by itself and
    // the signal would no longer be what ended the run.
    if (readerEnd >= 0) close(readerEnd);
    // Once: the run stops, cleans up and says so; twice: the second signal cleans up at once.
    if (c.signals == 1) {
      ASSERT_TRUE(WIFEXITED(status)) << status;
      EXPECT_EQ(WEXITSTATUS(status), 128 + SIGINT);
      EXPECT_NE(child.errors().find("interrupted; nothing written"), std::string::npos)
          << child.errors();
    } else {
      // Both ends are right for two signals: death by SIGINT when the second one is taken
      // separately, or exit code 128 + 2 = 130 when the two merged into one or the first had
      // already finished the run.
      EXPECT_TRUE((WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) ||
                  (WIFEXITED(status) && WEXITSTATUS(status) == 128 + SIGINT))
          << status;
      EXPECT_NE(child.errors().find("nothing written"), std::string::npos) << child.errors();
    }
    std::vector<std::string> left = place.entries();
    // The FIFO was made by the test and not by the run; in the other stages there is none and
    // nothing is erased.
    left.erase(std::remove(left.begin(), left.end(), "text"), left.end());
    EXPECT_EQ(left, std::vector<std::string>{});
  }
}

TEST(RenderFaultsTest, WhatAKilledRunLeftTheNextOneRemoves) {
  Place place;
  {
    Child child(place.path(), {"frames", "out"});
    ASSERT_TRUE(child.waitFor([&] { return stagedFrames(place.path()) >= 5; }));
    // SIGKILL cannot be caught, so the run has no chance to remove its staged directory.
    kill(child.pid(), SIGKILL);
    // Waits for the end, so that the listing below cannot change under the test.
    child.status();
  }
  const std::vector<std::string> left = place.entries();
  // One entry, the hidden one: the directory `out` must not appear before a run is complete.
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0].rfind(".out.partial-", 0), 0u) << left[0];
  const Result next = render("frames out --to title:2", place.path());
  EXPECT_EQ(next.exitCode, 0) << next.err;
  // The whole text is compared: the removal is reported by name, and nothing else is said.
  EXPECT_EQ(next.err,
            "peldo-render frames: removed " + left[0] + ", left by a run that was killed\n");
  EXPECT_EQ(place.entries(), std::vector<std::string>{"out"});
}

// ---- Standard input from odd files ----

TEST(RenderInputTest, StandardInputIsAStreamAndEveryBadFileOneLine) {
  Place place;
  fs::create_symlink("self", place.path() / "self");
  // /dev/zero never ends: read as a stream, the intro takes what it asks for and ends at its
  // first abort test (a byte is there), in bounded memory.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  const std::string limit;  // the sanitizers' shadow memory needs more address space than that
#else
  // ulimit -v counts in units of 1024 bytes, so this allows about 1 GB of address space. A run
  // that tried to read /dev/zero to its end would hit the limit and fail instead of eating the
  // machine's memory. It holds for the shell started below and its children, not for the test.
  const std::string limit = "ulimit -v 1000000 && ";
#endif
  const Result zero = render("trace --stdin /dev/zero", place.path());
  EXPECT_EQ(zero.exitCode, 0) << zero.err;
  EXPECT_EQ(std::count(zero.out.begin(), zero.out.end(), '\n'), 2) << zero.out;
  const std::string command = "cd '" + place.path().string() + "' && " + limit + PELDO_RENDER_PATH +
                              " run --stdin /dev/zero >/dev/null 2>&1";
  // Zero means that the shell, and with it the run, exited with code 0.
  EXPECT_EQ(std::system(command.c_str()), 0);
  // The files fail at different points: `self` and `missing` cannot be opened, while
  // /proc/self/mem opens and fails at the first read, since nothing is mapped at address 0.
  const struct {
    const char* file;
    const char* says;
  } cases[] = {
      {"/tmp", "cannot read --stdin /tmp: it is a directory"},
      {"/proc/self/mem", "cannot read --stdin /proc/self/mem: Input/output error"},
      {"self", "cannot read --stdin self: Too many levels of symbolic links"},
      {"missing", "cannot read --stdin missing: No such file or directory"},
  };
  for (const auto& c : cases) {
    // The words after the verb are complete, so the input is the one thing wrong with the command.
    for (const std::string verb : {"trace", "screenshot a.png --at 1", "frames out"}) {
      const Result run = render(verb + " --stdin " + c.file, place.path());
      EXPECT_EQ(run.exitCode, 2) << verb << " " << c.file;
      EXPECT_EQ(run.lines(), 1) << run.err;
      EXPECT_NE(run.err.find(c.says), std::string::npos) << verb << ": " << run.err;
      // Bad input is found before a target appears: neither a.png nor `out` is there, just the
      // link the test made.
      EXPECT_EQ(place.entries(), std::vector<std::string>{"self"}) << verb << " " << c.file;
    }
  }
}

}  // namespace
}  // namespace peldo::testing
