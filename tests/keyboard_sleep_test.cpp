// The keyboard buffer and pollKey's key strings, the timed pause and the pacing of the one clock.
#include <string>

#include "app/pacing.h"
#include "platform/clock.h"
#include "platform/keyboard.h"
#include "platform/run_state.h"
#include "platform/sleep.h"
#include "test_support.h"

namespace peldo::testing {
namespace {

using KeyboardTest = RunStateTest;

// Builds an expected value for pollKey() byte by byte, counting length up from a default
// KeyString. Nothing checks the list against the room in bytes, so keep the lists as short as real
// key strings, one or two bytes.
KeyString keyString(std::initializer_list<std::uint8_t> bytes) {
  KeyString k;
  for (const std::uint8_t b : bytes) k.bytes[k.length++] = b;
  return k;
}

// Each case goes in through keyEvent() and must come back from pollKey() by these rules. A nonzero
// character code gives one byte. A zero character code gives two bytes, 0 and the scan code, even
// when the scan code is 0 too. Codes 0xE0 and 0xF0 count as a zero character when a scan code
// comes with them, so {0xE0, 72} reads as {0, 72}, but {0xE0, 0} is the plain character 0xE0.
TEST_F(KeyboardTest, EntriesBecomeKeyStrings) {
  const struct {
    const char* key;
    KeyEntry entry;
    KeyString expected;
  } cases[] = {
      {"a", {97, 0x1E}, keyString({97})},
      {"Shift+A", {65, 0x1E}, keyString({65})},
      {"F1", {0, 59}, keyString({0, 59})},
      {"keypad up", {0, 72}, keyString({0, 72})},
      {"separate up", {0xE0, 72}, keyString({0, 72})},
      {"separate up (F0)", {0xF0, 72}, keyString({0, 72})},
      {"0xE0 typed as a character", {0xE0, 0}, keyString({0xE0})},
      {"Ctrl+C", {3, 0x2E}, keyString({3})},
      {"Ctrl+Break", {0, 0}, keyString({0, 0})},
      {"Alt+X", {0, 45}, keyString({0, 45})},
  };
  for (const auto& c : cases) {
    keyEvent(c.entry.charCode, c.entry.scanCode);
    EXPECT_EQ(pollKey(), c.expected) << c.key;
    // One entry must be used up by one poll. A two-byte string handed out in halves, or an entry
    // left in the buffer, would show here and would also spoil the next case.
    EXPECT_EQ(pollKey(), EmptyKeyString) << c.key;
  }
}

TEST_F(KeyboardTest, BufferKeepsOrderAndDropsWhenFull) {
  // Three keys more than fit are sent. The first KeyBufferCapacity keys must come out in order, so
  // a full buffer refuses the newest key and does not overwrite the oldest.
  for (int i = 0; i < KeyBufferCapacity + 3; ++i) keyEvent(static_cast<std::uint8_t>('a' + i), 0);
  for (int i = 0; i < KeyBufferCapacity; ++i)
    EXPECT_EQ(pollKey(), keyString({std::uint8_t('a' + i)}));
  EXPECT_EQ(pollKey(), EmptyKeyString);
  // A modifier key on its own puts no entry in the buffer, so the poll still finds nothing.
  modifierKeyDown();
  EXPECT_EQ(pollKey(), EmptyKeyString);
}

TEST_F(KeyboardTest, RedirectedStdinGivesItsBytesThenEndsTheProgram) {
  host.setStdin("xy");
  runState.stdinIsConsole = false;
  keyEvent('k', 0);  // the keyboard is not read while standard input is redirected
  EXPECT_EQ(pollKey(), keyString({'x'}));
  EXPECT_EQ(pollKey(), keyString({'y'}));
  // Both bytes are used up by now, so the third poll meets the end of the input. It does not
  // return an empty key string but ends the program with code 0, which exitCodeOf() catches, and
  // the host must have been restored on the way out.
  EXPECT_EQ(exitCodeOf([] { pollKey(); }), 0);
  EXPECT_TRUE(host.restored);
}

// The expected counts are seconds times 18.2, rounded to the nearest tick: 3 s is 54.6 and gives
// 55, 7 s is 127.4 and gives 127. The timer's exact rate of about 18.2065 would give some 850
// ticks more for 131071 s. Zero, negative and over-long times give 0, which sleepSeconds() takes
// as having no count.
TEST_F(KeyboardTest, SleepTickCounts) {
  const struct {
    std::int32_t seconds, ticks;
  } cases[] = {{1, 18},  {2, 36},           {3, 55}, {4, 73}, {5, 91},    {7, 127},
               {8, 146}, {131071, 2385492}, {0, 0},  {-1, 0}, {131072, 0}};
  for (const auto& c : cases) EXPECT_EQ(sleepTickCount(c.seconds), c.ticks) << c.seconds;
}

TEST_F(KeyboardTest, SleepEndsOnTheCountedTick) {
  // Whatever the phase of the timer at the call, a sleep of n lasts from count - 1 to count ticks.
  for (const ClockTime phase : {ClockTime{0}, TickUnits / 3, TickUnits - 1, 5 * TickUnits + 7}) {
    for (const std::int32_t n : {1, 2}) {
      // The clock is set straight to the phase, so the sleep starts part of the way into a tick.
      // For one second the count is 18: from phase 0 the sleep lasts 18 whole ticks, while from
      // TickUnits - 1 the first tick comes after one unit and the sleep lasts 17 ticks and one
      // unit.
      runState.clock.contentNow = phase;
      sleepSeconds(n);
      // Strictly after count - 1 ticks, at most count ticks: 0.934 s to 0.989 s for one second.
      const ClockTime slept = runState.clock.contentNow - phase;
      const ClockTime count = sleepTickCount(n);
      EXPECT_GT(slept, (count - 1) * TickUnits) << phase;
      EXPECT_LE(slept, count * TickUnits) << phase;
      // The centre is about half a tick below the full count, 17.5 or 35.5 ticks of 0.0549 s, and
      // the tolerance is just over half a tick. This ties the tick bounds above to real seconds.
      EXPECT_NEAR(clockSeconds(slept), n == 1 ? 0.9615 : 1.9495, 0.0281) << phase;
      EXPECT_EQ(runState.clock.contentNow % TickUnits, 0);
    }
  }
}

TEST_F(KeyboardTest, KeyDuringSleepEndsItAndStaysPending) {
  // The first argument goes 1, 2, 3 for the three pauses of this test, so the numbering runs on
  // and does not start again with each sleepSeconds().
  host.pressDuringSleep(1, KeyPress{false, 'k', 0x25});
  runState.clock.contentNow = 1000;
  sleepSeconds(1);
  // The clock must stay where the key arrived. Moving it on to the next tick, or to the end of the
  // planned second, would fail here.
  EXPECT_EQ(runState.clock.contentNow, 1000);
  EXPECT_EQ(pollKey(), keyString({'k'}));
  // A modifier alone ends the sleep and leaves nothing.
  host.pressDuringSleep(2, KeyPress{true, 0, 0});
  sleepSeconds(2);
  EXPECT_EQ(pollKey(), EmptyKeyString);
  // Without a count only a key ends the wait.
  host.pressDuringSleep(3, KeyPress{false, 'z', 0});
  const ClockTime before = runState.clock.contentNow;
  sleepSeconds(0);
  EXPECT_EQ(runState.clock.contentNow, before);
  EXPECT_EQ(pollKey(), keyString({'z'}));
}

// Only a key that arrives during the pause may end it. A sleep that merely asked whether the
// buffer holds a key would return at once, and the key must still be there for the poll
// afterwards.
TEST_F(KeyboardTest, KeyTypedBeforeASleepDoesNotShortenIt) {
  keyEvent('p', 0);
  sleepSeconds(1);
  EXPECT_GE(clockSeconds(runState.clock.contentNow), 0.934);
  EXPECT_EQ(pollKey(), keyString({'p'}));
}

TEST(PacingTest, SpeedSettings) {
  // The whole text must be a plain decimal number, so a leading space, a trailing letter,
  // hexadecimal, inf, nan and a value too large for a double are all refused. The word max is
  // matched in lower case only and leaves speed at 1.0. The lower limit of 1e-6 is itself allowed.
  const struct {
    const char* text;
    bool valid;
    bool unpaced;
    double speed;
  } cases[] = {{"1", true, false, 1.0},
               {"2", true, false, 2.0},
               {"0.5", true, false, 0.5},
               {"max", true, true, 1.0},
               {"0", false, false, 0},
               {"-1", false, false, 0},
               {"", false, false, 0},
               {"fast", false, false, 0},
               {"2x", false, false, 0},
               {"inf", false, false, 0},
               {"nan", false, false, 0},
               {"1e400", false, false, 0},
               {"MAX", false, false, 0},
               {" 2", false, false, 0},
               {"0x10", false, false, 0},
               // The slowest pace, and below it, where a whole run would not fit in the clock.
               {"0.000001", true, false, 1e-6},
               {"1e-6", true, false, 1e-6},
               {"9.99e-7", false, false, 0},
               {"1e-7", false, false, 0},
               {"1e-300", false, false, 0},
               {"1e300", true, false, 1e300}};
  for (const auto& c : cases) {
    const std::optional<Pacing> p = parseSpeed(c.text);
    ASSERT_EQ(p.has_value(), c.valid) << c.text;
    // A refused text has no Pacing to look at, so the unpaced and speed columns of those rows are
    // never compared.
    if (!p) continue;
    EXPECT_EQ(p->unpaced, c.unpaced) << c.text;
    EXPECT_EQ(p->speed, c.speed) << c.text;
  }
}

TEST(PacingTest, PassCosts) {
  EXPECT_EQ(passCost(SceneLoop::plasma, Pacing{}), RefreshUnits);
  EXPECT_EQ(passCost(SceneLoop::floor, Pacing{}), RefreshUnits);
  EXPECT_EQ(passCost(SceneLoop::rotatingLine, Pacing{}), RefreshUnits);
  // A pass costs a whole number of clock units, so the sum over 30000 passes, about 83
  // microseconds each, may miss 2.5 s slightly. The tolerance covers that rounding.
  EXPECT_NEAR(clockSeconds(30000 * passCost(SceneLoop::characterRain, Pacing{})), 2.5, 1e-4);
  EXPECT_EQ(passCost(SceneLoop::titleCard, Pacing{}), 0);
  EXPECT_EQ(passCost(SceneLoop::greetings, Pacing{}), 0);
  // The speed divides the cost: twice the speed halves it and half the speed doubles it. With
  // unpaced set the cost is 0 whatever the speed says.
  EXPECT_EQ(passCost(SceneLoop::plasma, Pacing{false, 2.0}), RefreshUnits / 2);
  EXPECT_EQ(passCost(SceneLoop::plasma, Pacing{false, 0.5}), RefreshUnits * 2);
  EXPECT_EQ(passCost(SceneLoop::plasma, Pacing{true, 1.0}), 0);
  EXPECT_EQ(passCost(SceneLoop::characterRain, Pacing{true, 1.0}), 0);
  // The slowest pace still gives every pass a cost that fits the clock: a day at the most.
  EXPECT_EQ(passCost(SceneLoop::plasma, Pacing{false, 1e-300}), 86400 * UnitsPerSecond);
  // At this speed the cost is far below one clock unit and comes out as 0, the same as an unpaced
  // pass.
  EXPECT_EQ(passCost(SceneLoop::plasma, Pacing{false, 1e300}), 0);
}

}  // namespace
}  // namespace peldo::testing

namespace peldo::testing {
namespace {

TEST(ClockTest, NanosecondsConvertBothWays) {
  EXPECT_EQ(clockFromNanos(1'000'000'000), UnitsPerSecond);
  EXPECT_EQ(nanosFromClock(UnitsPerSecond), 1'000'000'000);
  // One refresh lasts about 14,268,184.8 ns, so the expected value needs rounding to the nearest
  // nanosecond; cutting off the fraction would give one less.
  EXPECT_EQ(nanosFromClock(RefreshUnits), 14'268'185);  // 1 / 70.086 s
  EXPECT_EQ(nanosFromClock(TickUnits), 54'925'401);     // 65,536 / 1,193,182 s
  // Forever has its own result, the largest 64-bit value, and must not go through the ordinary
  // conversion as a finite time.
  EXPECT_EQ(nanosFromClock(Forever), INT64_MAX);
  // Going to clock units and back must lose nothing, for the smallest step, for a negative time
  // and for a whole day.
  for (const std::int64_t nanos :
       {std::int64_t{0}, std::int64_t{1}, std::int64_t{-7}, std::int64_t{86'400} * 1'000'000'000}) {
    EXPECT_EQ(nanosFromClock(clockFromNanos(nanos)), nanos) << nanos;
  }
}

}  // namespace
}  // namespace peldo::testing
