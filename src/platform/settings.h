// The program's settings: PELDO_* variables of the environment, every one read by the same rule.
#pragma once

#include <initializer_list>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace peldo {

// The rule for every setting: an unset or empty variable is the setting's default; any other
// value must be one that the setting accepts. A value it does not accept is never ignored or
// replaced by the default: the program names it on standard error with what is accepted, as
// "PELDO_SCALE must be a whole number from 1 to 16, not '0'", and ends with exit code 2 before
// anything starts. The programs read all their settings first of all, so that a bad one is
// found before a window, a terminal or a file is touched.

// A setting whose value is not one it accepts; what() is the message, without the program's
// name.
class BadSetting : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

inline constexpr int BadSettingExitCode = 2;

// The text of the setting `name`, or nothing when it is unset or empty.
std::optional<std::string_view> settingText(const char* name);

// Throws the BadSetting for `value` of `name`, which accepts what `accepted` says ("a positive
// number or max").
[[noreturn]] void badSetting(std::string_view name, std::string_view value,
                             std::string_view accepted);

// The setting `name` read by `parse` (which gives no value for a text it does not accept), or
// `fallback` when the setting is unset or empty. Throws BadSetting naming `accepted`.
template <typename T, typename Parse>
T readSetting(const char* name, Parse&& parse, std::string_view accepted, T fallback) {
  const std::optional<std::string_view> text = settingText(name);
  if (!text) return fallback;
  std::optional<T> value = parse(*text);
  if (!value) badSetting(name, *text, accepted);
  return *std::move(value);
}

// One word that a setting accepts, and what it means.
template <typename T>
struct SettingWord {
  std::string_view word;
  T value;
};

// The setting `name` that accepts exactly the words of `words` (case matters), or `fallback` when
// it is unset or empty. Throws BadSetting listing the words.
template <typename T>
T readWordSetting(const char* name, std::initializer_list<SettingWord<T>> words, T fallback) {
  const std::optional<std::string_view> text = settingText(name);
  if (!text) return fallback;
  for (const SettingWord<T>& w : words) {
    if (w.word == *text) return w.value;
  }
  // "a, b or c"
  std::string list;
  std::size_t left = words.size();
  for (const SettingWord<T>& w : words) {
    list += w.word;
    --left;
    list += left > 1 ? ", " : left == 1 ? " or " : "";
  }
  badSetting(name, *text, list);
}

}  // namespace peldo
