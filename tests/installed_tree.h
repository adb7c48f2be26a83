// The build installed into a temporary DESTDIR with prefix /usr, as the package has it.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "test_support.h"

namespace peldo::testing {

// Installs the build into a fresh temporary directory on construction and deletes that directory
// on destruction. A failed step leaves its message in failure_, so callers check ok() before using
// any path.
class InstalledTree {
 public:
  InstalledTree() {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/peldo_install_XXXXXX";
    // mkdtemp replaces the X's in place, so pattern then holds the real name.
    if (mkdtemp(pattern.data()) == nullptr) {
      failure_ = "cannot make a temporary directory";
      return;
    }
    // Set before the install runs, so the destructor also removes a half-filled tree.
    destdir_ = pattern;
    int code = 0;
    const std::string out = commandOutput(
        "DESTDIR='" + destdir_.string() +
            "' '" PELDO_CMAKE_COMMAND "' --install '" PELDO_BUILD_DIR "' --prefix /usr 2>&1",
        code);
    if (code != 0) failure_ = "cmake --install failed: " + out;
  }
  ~InstalledTree() {
    std::error_code ignored;
    // Empty when mkdtemp failed; the error_code overload reports a failed removal without
    // throwing.
    if (!destdir_.empty()) std::filesystem::remove_all(destdir_, ignored);
  }
  InstalledTree(const InstalledTree&) = delete;
  InstalledTree& operator=(const InstalledTree&) = delete;

  bool ok() const { return failure_.empty(); }
  const std::string& failure() const { return failure_; }
  const std::filesystem::path& destdir() const { return destdir_; }
  // An installed file, by its path under the prefix ("bin/peldo").
  std::string operator/(const std::string& file) const {
    // A leading slash in file would discard destdir_ and "usr".
    return (destdir_ / "usr" / file).string();
  }

 private:
  std::filesystem::path destdir_;
  std::string failure_;
};

}  // namespace peldo::testing
