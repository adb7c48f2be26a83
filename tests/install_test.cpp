// Tests of the installed build: the files in their places, the programs that run from there,
// the checks of the desktop, AppStream and manual page tools, the icons, the bash completion,
// and the README and the manual pages agreeing.
#include <gtest/gtest.h>
#include <png.h>
#include <xxhash.h>

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "installed_tree.h"
#include "peldo_version.h"
#include "test_support.h"

namespace peldo::testing {
namespace {

namespace fs = std::filesystem;

bool onPath(const std::string& program) {
  int code = 0;
  commandOutput("command -v '" + program + "' >/dev/null", code);
  return code == 0;
}

std::string quoted(const std::string& text) { return "'" + text + "'"; }

class InstallTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(tree.ok()) << tree.failure(); }
  InstalledTree tree;
};

TEST_F(InstallTest, InstallsExactlyTheExpectedFiles) {
  std::vector<std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(tree.destdir())) {
    if (!entry.is_directory()) files.push_back(fs::relative(entry.path(), tree.destdir()));
  }
  std::vector<std::string> expected = {
      "usr/bin/peldo",
      "usr/bin/peldo-render",
      "usr/" PELDO_MODULE_DIR "/peldo-render-png.so",
      "usr/" PELDO_MODULE_DIR "/peldo-render-video.so",
      "usr/share/applications/peldo.desktop",
      "usr/share/bash-completion/completions/peldo-render",
      "usr/share/doc/peldo/README.md",
      "usr/share/doc/peldo/docs/fidelity.md",
      "usr/share/doc/peldo/docs/performance.md",
      "usr/share/icons/hicolor/128x128/apps/peldo.png",
      "usr/share/icons/hicolor/256x256/apps/peldo.png",
      "usr/share/icons/hicolor/32x32/apps/peldo.png",
      "usr/share/icons/hicolor/64x64/apps/peldo.png",
      "usr/share/man/man1/peldo-render.1",
      "usr/share/man/man6/peldo.6",
      "usr/share/metainfo/peldo.metainfo.xml",
  };
  std::sort(files.begin(), files.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(files, expected);
  for (const char* program : {"bin/peldo", "bin/peldo-render"}) {
    EXPECT_EQ(access((tree / program).c_str(), X_OK), 0) << program;
  }
}

TEST_F(InstallTest, InstalledRenderToolGivesThePinnedTraceAndItsVersion) {
  int code = 0;
  const std::string trace = commandOutput(quoted(tree / "bin/peldo-render") + " trace", code);
  EXPECT_EQ(code, 0);
  EXPECT_EQ(XXH3_64bits(trace.data(), trace.size()), WholeTraceHash)
      << std::hex << XXH3_64bits(trace.data(), trace.size());
  EXPECT_EQ(commandOutput(quoted(tree / "bin/peldo-render") + " --version", code),
            "peldo-render " PELDO_VERSION "\n");
  EXPECT_EQ(code, 0);
  EXPECT_EQ(std::string(PELDO_VERSION).find_first_not_of("0123456789."), std::string::npos)
      << "the version comes from project(): " << PELDO_VERSION;
  // -h is --help.
  const std::string help = commandOutput(quoted(tree / "bin/peldo-render") + " --help", code);
  EXPECT_EQ(code, 0);
  EXPECT_EQ(commandOutput(quoted(tree / "bin/peldo-render") + " -h", code), help);
  EXPECT_NE(help.find("--version"), std::string::npos);
}

// The installed tool finds its modules from where it lies: a screenshot (the PNG module) and a
// video (the video module) written from the installed tree, with the build tree's modules not
// beside it.
TEST_F(InstallTest, InstalledRenderToolLoadsItsModules) {
  const fs::path out = tree.destdir() / "out";
  fs::create_directory(out);
  int code = 0;
  const std::string render = quoted(tree / "bin/peldo-render");
  const std::string shot = commandOutput(
      render + " screenshot " + quoted((out / "shot.png").string()) + " --at 1 2>&1", code);
  EXPECT_EQ(code, 0) << shot;
  EXPECT_TRUE(fs::is_regular_file(out / "shot.png"));
  const std::string video = commandOutput(
      render + " video " + quoted((out / "clip.gif").string()) + " --to 1 --size 64x48 2>&1", code);
  EXPECT_EQ(code, 0) << video;
  EXPECT_GT(fs::file_size(out / "clip.gif"), 100u);
}

// The checks that software centres, desktops and man(1) make of these files.
TEST_F(InstallTest, InstalledFilesPassTheirChecks) {
  const struct {
    const char* tool;
    std::string command;
  } checks[] = {
      {"desktop-file-validate",
       "desktop-file-validate " + quoted(tree / "share/applications/peldo.desktop")},
      // peldo has no domain name for a reverse-domain id such as org.example.peldo, so the one
      // advice about that is taken as information only; everything else must pass.
      {"appstreamcli",
       "appstreamcli validate --no-net --override=cid-desktopapp-is-not-rdns=info " +
           quoted(tree / "share/metainfo/peldo.metainfo.xml")},
      // Warnings and errors; style hints such as the other page not being installed system-wide
      // are left out.
      {"mandoc", "mandoc -T lint -W warning " + quoted(tree / "share/man/man6/peldo.6") + " " +
                     quoted(tree / "share/man/man1/peldo-render.1")},
  };
  for (const auto& check : checks) {
    if (!onPath(check.tool)) PELDO_SKIP_WITHOUT_TOOL(std::string(check.tool) + " is not installed");
  }
  for (const auto& check : checks) {
    int code = 0;
    const std::string out = commandOutput(check.command + " 2>&1", code);
    EXPECT_EQ(code, 0) << check.command << "\n" << out;
  }
  // The entry starts the installed peldo with the window as its console, under its icon.
  const std::string entry = readFile(tree / "share/applications/peldo.desktop");
  EXPECT_NE(entry.find("\nExec=env PELDO_CONSOLE=window peldo\n"), std::string::npos) << entry;
  EXPECT_NE(entry.find("\nIcon=peldo\n"), std::string::npos) << entry;
  const std::string metainfo = readFile(tree / "share/metainfo/peldo.metainfo.xml");
  EXPECT_EQ(metainfo.find('@'), std::string::npos) << "an unconfigured placeholder is left";
}

// A PNG as 8-bit RGBA, whatever its colour type.
struct RgbaImage {
  png_uint_32 width = 0, height = 0;
  int colourType = -1;
  std::vector<std::uint8_t> rgba;
  const std::uint8_t* at(png_uint_32 x, png_uint_32 y) const { return &rgba[4 * (y * width + x)]; }
};

bool readRgba(const std::string& path, RgbaImage& image) {
  std::FILE* in = std::fopen(path.c_str(), "rb");
  if (in == nullptr) return false;
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    std::fclose(in);
    return false;
  }
  png_init_io(png, in);
  png_read_info(png, info);
  image.width = png_get_image_width(png, info);
  image.height = png_get_image_height(png, info);
  image.colourType = png_get_color_type(png, info);
  png_set_expand(png);
  png_set_strip_16(png);
  png_set_filler(png, 0xFF, PNG_FILLER_AFTER);
  png_read_update_info(png, info);
  image.rgba.resize(4u * image.width * image.height);
  std::vector<png_bytep> rows(image.height);
  for (png_uint_32 y = 0; y < image.height; ++y) rows[y] = &image.rgba[4u * y * image.width];
  png_read_image(png, rows.data());
  png_destroy_read_struct(&png, &info, nullptr);
  std::fclose(in);
  return true;
}

TEST_F(InstallTest, IconsAreThePlasmaLetterboxedInTheirSquare) {
  for (const int size : {32, 64, 128, 256}) {
    SCOPED_TRACE(size);
    const std::string name = std::to_string(size) + "x" + std::to_string(size);
    RgbaImage icon;
    ASSERT_TRUE(readRgba(tree / ("share/icons/hicolor/" + name + "/apps/peldo.png"), icon));
    ASSERT_EQ(icon.width, static_cast<png_uint_32>(size));
    ASSERT_EQ(icon.height, static_cast<png_uint_32>(size));
    EXPECT_EQ(icon.colourType, PNG_COLOR_TYPE_RGB_ALPHA);
    // The 4:3 picture is size x 3/4 size: an eighth of the square above and below is bare.
    const png_uint_32 bar = static_cast<png_uint_32>(size / 8);
    std::set<std::uint32_t> colours;
    for (png_uint_32 y = 0; y < icon.height; ++y) {
      for (png_uint_32 x = 0; x < icon.width; ++x) {
        const std::uint8_t* p = icon.at(x, y);
        const bool inPicture = y >= bar && y < icon.height - bar;
        ASSERT_EQ(p[3], inPicture ? 255 : 0) << x << "," << y;
        if (inPicture) colours.insert(std::uint32_t{p[0]} << 16 | std::uint32_t{p[1]} << 8 | p[2]);
      }
    }
    // The plasma's bands, not a flat colour.
    EXPECT_GT(colours.size(), 16u);
  }
}

// ---- The bash completion ----

// What the installed completion offers for `line` (the word being completed is its last, empty
// when the line ends in a blank), run in `dir`.
std::set<std::string> completions(const InstalledTree& tree, const std::string& line,
                                  const std::string& dir = ".") {
  const std::string driver = tree.destdir() / "complete.sh";
  if (!fs::exists(driver)) {
    std::ofstream(driver) << R"(source /usr/share/bash-completion/bash_completion
source "$1"
cd "$2"
COMP_LINE=$3
COMP_POINT=${#COMP_LINE}
read -ra COMP_WORDS <<< "$COMP_LINE"
[[ $COMP_LINE == *' ' ]] && COMP_WORDS+=('')
COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
_peldo_render peldo-render "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD-1]}"
printf '%s\n' "${COMPREPLY[@]}"
)";
  }
  int code = 0;
  std::istringstream out(
      commandOutput("bash " + quoted(driver) + " " +
                        quoted(tree / "share/bash-completion/completions/peldo-render") + " " +
                        quoted(dir) + " " + quoted(line),
                    code));
  std::set<std::string> words;
  std::string word;
  while (std::getline(out, word)) {
    if (!word.empty()) words.insert(word);
  }
  return words;
}

// The options that `text` names (--word).
std::set<std::string> optionsIn(const std::string& text) {
  std::set<std::string> options;
  const std::regex option(R"((?:^|[\s\[(|])(--[a-z][a-z-]*))");
  for (auto it = std::sregex_iterator(text.begin(), text.end(), option);
       it != std::sregex_iterator(); ++it) {
    options.insert((*it)[1]);
  }
  return options;
}

class CompletionTest : public InstallTest {
 protected:
  void SetUp() override {
    InstallTest::SetUp();
    if (!fs::exists("/usr/share/bash-completion/bash_completion")) {
      PELDO_SKIP_WITHOUT_TOOL("bash-completion is not installed");
    }
  }
};

// The completion follows the tool: every verb and every option its help names, and no other.
TEST_F(CompletionTest, OffersEveryVerbAndOptionTheHelpNames) {
  int code = 0;
  const std::string render = quoted(tree / "bin/peldo-render");
  const std::string help = commandOutput(render + " --help", code);
  const std::size_t verbsStart = help.find("\nVerbs:\n"), verbsEnd = help.find("\nRun options:");
  ASSERT_NE(verbsStart, std::string::npos);
  ASSERT_NE(verbsEnd, std::string::npos);
  const std::string verbList = help.substr(verbsStart, verbsEnd - verbsStart);
  std::set<std::string> verbs;
  const std::regex verbLine(R"(\n  ([a-z]+) )");
  for (auto it = std::sregex_iterator(verbList.begin(), verbList.end(), verbLine);
       it != std::sregex_iterator(); ++it) {
    verbs.insert((*it)[1]);
  }
  ASSERT_EQ(verbs, (std::set<std::string>{"trace", "run", "screenshot", "frames", "video"}));
  std::set<std::string> first = verbs;
  first.insert({"help", "--help", "-h", "--version"});
  EXPECT_EQ(completions(tree, "peldo-render "), first);
  for (const std::string& verb : verbs) {
    SCOPED_TRACE(verb);
    std::set<std::string> wanted = optionsIn(commandOutput(render + " " + verb + " --help", code));
    wanted.insert("--help");
    EXPECT_EQ(completions(tree, "peldo-render " + verb + " --"), wanted);
  }
}

TEST_F(CompletionTest, OffersScenesAndTheFilesEachVerbWrites) {
  EXPECT_EQ(completions(tree, "peldo-render screenshot a.png --at "),
            (std::set<std::string>{"title", "rain", "line", "plasma", "floor", "greetings"}));
  EXPECT_EQ(completions(tree, "peldo-render video v.mp4 --from pl"),
            (std::set<std::string>{"plasma"}));
  EXPECT_EQ(completions(tree, "peldo-render screenshot x.png --kind "),
            (std::set<std::string>{"raw", "scaled"}));

  const fs::path dir = tree.destdir() / "completion";
  fs::create_directory(dir);
  fs::create_directory(dir / "shots");
  for (const char* file : {"a.png", "b.mp4", "c.mkv", "d.gif", "e.txt"}) std::ofstream(dir / file);
  EXPECT_EQ(completions(tree, "peldo-render screenshot ", dir),
            (std::set<std::string>{"a.png", "shots"}));
  EXPECT_EQ(completions(tree, "peldo-render video ", dir),
            (std::set<std::string>{"b.mp4", "c.mkv", "d.gif", "shots"}));
  EXPECT_EQ(completions(tree, "peldo-render frames ", dir), (std::set<std::string>{"shots"}));
  EXPECT_EQ(completions(tree, "peldo-render trace --stdin ", dir),
            (std::set<std::string>{"a.png", "b.mp4", "c.mkv", "d.gif", "e.txt", "shots"}));
}

// ---- The README and the manual pages ----

// The part of a manual page from its section `name` to the next.
std::string manSection(const std::string& page, const std::string& name) {
  const std::size_t start = page.find("\n.Sh " + name + "\n");
  if (start == std::string::npos) return "";
  const std::size_t end = page.find("\n.Sh ", start + 1);
  return page.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

// The paragraph of `text` that begins with `opening`, the `n`-th such (from 0).
std::string paragraphStarting(const std::string& text, const std::string& opening, int n) {
  std::size_t start = std::string::npos;
  std::size_t from = 0;
  for (int i = 0; i <= n; ++i) {
    start = text.find("\n" + opening, from);
    if (start == std::string::npos) return "";
    from = start + 1;
  }
  const std::size_t end = text.find("\n\n", start + 1);
  return text.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

std::set<std::string> matches(const std::string& text, const std::regex& pattern) {
  std::set<std::string> found;
  for (auto it = std::sregex_iterator(text.begin(), text.end(), pattern);
       it != std::sregex_iterator(); ++it) {
    found.insert((*it)[1]);
  }
  return found;
}

const std::regex Setting(R"((PELDO_[A-Z_]+))");
const std::regex Number(R"((?:^|[^\w.,])(\d+)(?![\w.,]\d))");

TEST(DocumentationTest, ReadmeAndManualPagesNameTheSameSettings) {
  const std::string readme = readFile(PELDO_SOURCE_DIR "/README.md");
  const std::string pages = readFile(PELDO_SOURCE_DIR "/dist/peldo.6") +
                            readFile(PELDO_SOURCE_DIR "/dist/peldo-render.1");
  ASSERT_FALSE(readme.empty());
  ASSERT_FALSE(pages.empty());
  // The build's own settings (CMake's) are not the programs'.
  const std::set<std::string> buildSettings =
      matches(readFile(PELDO_BUILD_DIR "/CMakeCache.txt"), std::regex(R"(\n(PELDO_[A-Z_]+):)"));
  ASSERT_TRUE(buildSettings.count("PELDO_WERROR"));
  std::set<std::string> inReadme;
  for (const std::string& s : matches(readme, Setting)) {
    if (!buildSettings.count(s)) inReadme.insert(s);
  }
  EXPECT_EQ(matches(pages, Setting), inReadme);
  EXPECT_TRUE(inReadme.count("PELDO_CONSOLE"));
}

TEST(DocumentationTest, ReadmeAndManualPagesGiveTheSameExitCodes) {
  const std::string readme = readFile(PELDO_SOURCE_DIR "/README.md");
  // The README's "Exit codes:" paragraphs: the first is peldo's, the second peldo-render's.
  const struct {
    const char* page;
    int paragraph;
  } cases[] = {{"peldo.6", 0}, {"peldo-render.1", 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.page);
    const std::string inReadme = paragraphStarting(readme, "Exit codes:", c.paragraph);
    const std::string inPage =
        manSection(readFile(std::string(PELDO_SOURCE_DIR "/dist/") + c.page), "EXIT STATUS");
    ASSERT_FALSE(inReadme.empty());
    ASSERT_FALSE(inPage.empty());
    const std::set<std::string> codes = matches(inReadme, Number);
    EXPECT_EQ(matches(inPage, Number), codes) << inReadme << "\n" << inPage;
    // Both programs end normally with 0, after the intro's fatal error with 255, and on SIGINT
    // with 130.
    for (const char* code : {"0", "2", "130", "255"}) EXPECT_TRUE(codes.count(code)) << code;
  }
}

}  // namespace
}  // namespace peldo::testing
