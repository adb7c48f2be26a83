// Finding and loading the capture modules, and the PNG writer that calls its module.
#include "render/capture_modules.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <system_error>

#include "peldo_version.h"
#include "render/capture_error.h"

#ifndef PELDO_MODULE_DIR_FROM_BIN
#error "PELDO_MODULE_DIR_FROM_BIN: the module directory relative to the tool's, set by the build"
#endif

namespace peldo {

namespace fs = std::filesystem;

namespace {

// The directory of the running executable, its symbolic links followed.
fs::path toolDirectory() {
  std::error_code error;
  // The kernel keeps /proc/self/exe pointing at the running executable, so neither the working
  // directory nor PATH affects the result.
  const fs::path self = fs::read_symlink("/proc/self/exe", error);
  if (error) throw CaptureError("cannot find the tool's own directory: " + error.message());
  return self.parent_path();
}

// Loads the first candidate that exists and gives its entry point.
void* loadEntry(const char* fileName, const char* symbol) {
  const std::vector<fs::path> candidates = moduleCandidates(toolDirectory(), fileName);
  for (const fs::path& file : candidates) {
    std::error_code error;
    // A candidate that is absent or cannot be examined is passed over without an exception. One
    // that exists but fails to load ends the search, so its error is reported rather than hidden
    // by the next candidate.
    if (!fs::exists(file, error)) continue;
    // RTLD_LOCAL: the module's libraries and its own copies of the scaling code stay its own.
    void* handle = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
      // dlerror gives the text of the latest failure once and then forgets it, so it is read
      // before any other dl call.
      const char* why = dlerror();
      throw CaptureError("cannot load " + file.string() + ": " + (why ? why : "unknown error"));
    }
    void* entry = dlsym(handle, symbol);
    if (entry == nullptr) throw CaptureError(file.string() + " is not a peldo-render module");
    // The handle is never closed: the entry point and the module data it returns must stay valid
    // until the process ends.
    return entry;
  }
  throw CaptureError(std::string("cannot find the module ") + fileName + " (looked for " +
                     candidates.front().string() + " and " + candidates.back().string() + ")");
}

template <typename Module>
const Module& checked(const Module* module, const char* fileName) {
  // The order of the tests matters: version is followed as a pointer only once abi has matched.
  if (module == nullptr || module->abi != CaptureModuleAbi ||
      std::strcmp(module->version, PELDO_VERSION) != 0) {
    throw CaptureError(std::string("the module ") + fileName +
                       " is from another build of peldo (reinstall peldo)");
  }
  return *module;
}

}  // namespace

std::vector<fs::path> moduleCandidates(const fs::path& toolDir, const char* fileName) {
  return {(toolDir / PELDO_MODULE_DIR_FROM_BIN / fileName).lexically_normal(), toolDir / fileName};
}

const PngModule& pngModule() {
  static std::once_flag once;
  static const PngModule* module = nullptr;
  // If loading throws, call_once leaves the flag unset and a later call tries again; threads that
  // arrive meanwhile wait. Once it returns normally, module is set.
  std::call_once(once, [] {
    const auto entry = reinterpret_cast<PngModuleEntry>(loadEntry(PngModuleFile, PngModuleSymbol));
    module = &checked(entry(), PngModuleFile);
  });
  return *module;
}

const VideoModule& videoModule() {
  static std::once_flag once;
  static const VideoModule* module = nullptr;
  std::call_once(once, [] {
    const auto entry =
        reinterpret_cast<VideoModuleEntry>(loadEntry(VideoModuleFile, VideoModuleSymbol));
    module = &checked(entry(), VideoModuleFile);
  });
  return *module;
}

void writePng(std::FILE* out, const Picture& picture, ScreenshotKind kind, int width, int height) {
  // The first call loads the module, so a CaptureError about loading can surface here, before
  // anything is written to out.
  pngModule().writePng(out, picture, kind, width, height);
}

}  // namespace peldo
