// WHEN, the capture verbs' moments of the run: seconds, or a scene loop and its pass.
#include <gtest/gtest.h>

#include <string>

#include "render/capture_error.h"
#include "render/when.h"

namespace peldo::testing {
namespace {

// Each text goes through parseWhen, and all three fields of the result are compared. The table
// pins edge cases of the grammar: "0e400" is zero despite its huge exponent, while "1e-400" is
// refused in the next test.
TEST(WhenTest, ReadsSecondsAndPasses) {
  const struct {
    const char* text;
    // Empty for a text that names a scene. The expected times go through secondsToClock, so
    // "2.5e1" must come to exactly the clock value of 25.
    std::optional<ClockTime> time;
    // Left at its default for a time. The middle number is 0 except for the rain, which takes two
    // numbers: "rain:2" is {characterRain, 2, 1}, the pass defaulting to 1, and "rain:2:15000"
    // sets both.
    ScenePass pass;
  } cases[] = {
      {"0", ClockTime{0}, {}},
      {"12.5", secondsToClock(12.5), {}},
      {".5", secondsToClock(0.5), {}},
      {"3.", secondsToClock(3), {}},
      {"2.5e1", secondsToClock(25), {}},
      {"1E-3", secondsToClock(0.001), {}},
      {"0e400", ClockTime{0}, {}},
      {"1e6", secondsToClock(1e6), {}},
      {"title", std::nullopt, {SceneLoop::titleCard, 0, 1}},
      {"title:5", std::nullopt, {SceneLoop::titleCard, 0, 5}},
      {"rain", std::nullopt, {SceneLoop::characterRain, 1, 1}},
      {"rain:2", std::nullopt, {SceneLoop::characterRain, 2, 1}},
      {"rain:2:15000", std::nullopt, {SceneLoop::characterRain, 2, 15000}},
      {"line:271", std::nullopt, {SceneLoop::rotatingLine, 0, 271}},
      {"plasma:100", std::nullopt, {SceneLoop::plasma, 0, 100}},
      {"floor:501", std::nullopt, {SceneLoop::floor, 0, 501}},
      {"greetings:7", std::nullopt, {SceneLoop::greetings, 0, 7}},
      // Whether the run has the pass is the run's to say, not the grammar's.
      {"plasma:900", std::nullopt, {SceneLoop::plasma, 0, 900}},
      {"rain:4:1", std::nullopt, {SceneLoop::characterRain, 4, 1}},
  };
  for (const auto& c : cases) {
    const When when = parseWhen(c.text);
    EXPECT_EQ(when.text, c.text);
    EXPECT_EQ(when.time, c.time) << c.text;
    // Checked for times as well, so reading "12.5" must leave the pass untouched.
    EXPECT_EQ(when.pass, c.pass) << c.text;
  }
}

// Each text must make parseWhen throw a CaptureError. The table also fixes which complaint is
// made: "inf" and "+3" are judged as times, but "none" and " 1" as scene names.
TEST(WhenTest, NamesWhatIsWrong) {
  const struct {
    const char* text;
    // A part of the message is enough, so one row can spell out a full text and the rows after it
    // just their beginning.
    const char* says;
  } cases[] = {
      {"plasmo:1",
       "unknown scene 'plasmo' in 'plasmo:1' (the scenes: title, rain, line, plasma, "
       "floor, greetings)"},
      {"none", "unknown scene 'none'"},
      {"", "unknown scene ''"},
      {"Plasma", "unknown scene 'Plasma'"},
      {"plasma:x", "'x' in 'plasma:x' is no pass number (1 or more)"},
      {"plasma:0", "'0' in 'plasma:0' is no pass number"},
      {"plasma:-1", "'-1' in 'plasma:-1' is no pass number"},
      {"plasma:", "'' in 'plasma:' is no pass number"},
      {"plasma:1.5", "'1.5' in 'plasma:1.5' is no pass number"},
      {"plasma:99999999999", "no pass number"},
      {"plasma:1:2", "too many numbers in 'plasma:1:2'"},
      {"rain:1:2:3", "too many numbers in 'rain:1:2:3'"},
      {"rain::5", "'' in 'rain::5' is no pass number"},
      // A time is digits with an optional point and exponent, from 0 to 1,000,000 s; the
      // message says so.
      {"12s",
       "'12s' is no time: a time is seconds from 0 to 1000000, in digits with an optional "
       "point and exponent (12.5, .5, 1e3)"},
      {"-1", "'-1' is no time"},
      {"-0", "'-0' is no time"},
      {"+3", "'+3' is no time"},
      {"1000001", "'1000001' is no time"},
      {"1e400", "'1e400' is no time"},
      {"1e-400", "'1e-400' is no time"},
      {"0x10", "'0x10' is no time"},
      {"inf", "'inf' is no time"},
      {"Infinity", "'Infinity' is no time"},
      {"nan", "'nan' is no time"},
      {"NaN", "'NaN' is no time"},
      {"+nan", "'+nan' is no time"},
      {".", "'.' is no time"},
      {"1e", "'1e' is no time"},
      {"1 ", "'1 ' is no time"},
      {" 1", "unknown scene ' 1'"},
  };
  for (const auto& c : cases) {
    try {
      parseWhen(c.text);
      // Reached only when nothing was thrown. The failure is not fatal, so the remaining texts are
      // still tried.
      ADD_FAILURE() << "'" << c.text << "' was taken";
    } catch (const CaptureError& error) {
      EXPECT_NE(std::string(error.what()).find(c.says), std::string::npos)
          << c.text << ": " << error.what();
    }
  }
}

}  // namespace
}  // namespace peldo::testing
