// The program's settings, read from the environment by one rule.
#include "platform/settings.h"

#include <cstdlib>

namespace peldo {

std::optional<std::string_view> settingText(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return std::nullopt;
  return std::string_view(value);
}

void badSetting(std::string_view name, std::string_view value, std::string_view accepted) {
  throw BadSetting(std::string(name) + " must be " + std::string(accepted) + ", not '" +
                   std::string(value) + "'");
}

}  // namespace peldo
