// Tests of the settings rule: defaults, accepted values and the message for the others.
#include "platform/settings.h"

#include <gtest/gtest.h>

#include <charconv>
#include <optional>
#include <string>
#include <string_view>

#include "test_support.h"

namespace peldo::testing {
namespace {

// Accepts a text only if all of it is one number from 1 to 9. std::from_chars skips no leading
// space, so " 3" gives an error; "3x" gives 3 but stops at the x, short of the end, and is refused
// too. "0" parses whole and fails on the range.
std::optional<int> smallNumber(std::string_view text) {
  int n = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), n);
  if (error != std::errc{} || end != text.data() + text.size() || n < 1 || n > 9) return {};
  return n;
}

// The message of the BadSetting that `read` throws, or nothing when it throws none.
template <typename Read>
std::optional<std::string> badSettingMessage(Read read) {
  try {
    read();
  } catch (const BadSetting& e) {
    // Copied out, since the exception and its text end with the handler. An exception of another
    // type passes through and fails the test.
    return std::string(e.what());
  }
  return std::nullopt;
}

TEST(SettingsTest, UnsetAndEmptyAreTheDefaultAndOtherValuesAreReadOrRefused) {
  const struct {
    const char* value;
    int want;           // when accepted
    const char* error;  // when refused
  } cases[] = {
      {nullptr, 5, nullptr},
      {"", 5, nullptr},
      {"3", 3, nullptr},
      {"9", 9, nullptr},
      {"0", 0, "PELDO_TEST_NUMBER must be a whole number from 1 to 9, not '0'"},
      {" 3", 0, "PELDO_TEST_NUMBER must be a whole number from 1 to 9, not ' 3'"},
      {"3x", 0, "PELDO_TEST_NUMBER must be a whole number from 1 to 9, not '3x'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value ? c.value : "unset");
    const ScopedVariable variable("PELDO_TEST_NUMBER", c.value);
    // Reading waits in a lambda until the variable is in place, and lets badSettingMessage make
    // the call inside its try.
    const auto read = [] {
      return readSetting("PELDO_TEST_NUMBER", smallNumber, "a whole number from 1 to 9", 5);
    };
    if (c.error == nullptr) {
      EXPECT_EQ(read(), c.want);
    } else {
      // An empty optional equals no string, so a value wrongly accepted fails here as well.
      EXPECT_EQ(badSettingMessage(read), c.error);
    }
  }
}

enum class Colour : std::uint8_t { red, green, blue };

TEST(SettingsTest, WordSettingsTakeTheirWordsExactlyAndListThemWhenRefused) {
  const auto read = [] {
    return readWordSetting<Colour>(
        "PELDO_TEST_COLOUR",
        {{"red", Colour::red}, {"green", Colour::green}, {"blue", Colour::blue}}, Colour::green);
  };
  // The default is green, neither the first word nor the enum's zero, so falling back to either
  // would show. In the refused rows `want` is not looked at.
  const struct {
    const char* value;
    Colour want;
    bool refused;
  } cases[] = {
      {nullptr, Colour::green, false}, {"", Colour::green, false},  {"red", Colour::red, false},
      {"blue", Colour::blue, false},   {"Blue", Colour::red, true}, {"blue ", Colour::red, true},
      {"rd", Colour::red, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value ? c.value : "unset");
    const ScopedVariable variable("PELDO_TEST_COLOUR", c.value);
    if (!c.refused) {
      EXPECT_EQ(read(), c.want);
    } else {
      // c.value is not null here: the only null row is an accepted one.
      EXPECT_EQ(badSettingMessage(read),
                std::string("PELDO_TEST_COLOUR must be red, green or blue, not '") + c.value + "'");
    }
  }
  // Two words are joined by "or" alone.
  const ScopedVariable variable("PELDO_TEST_COLOUR", "x");
  // The words are listed in the order given, 1 before 0, not sorted.
  EXPECT_EQ(badSettingMessage([] {
              return readWordSetting<bool>("PELDO_TEST_COLOUR", {{"1", true}, {"0", false}}, false);
            }),
            "PELDO_TEST_COLOUR must be 1 or 0, not 'x'");
}

}  // namespace
}  // namespace peldo::testing
