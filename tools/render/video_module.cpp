// The video module's entry point: the one symbol it exports.
#include "peldo_version.h"
#include "render/capture_modules.h"
#include "render/video_encoder.h"

namespace {

std::unique_ptr<peldo::VideoSink> openThroughModule(const std::filesystem::path& file,
                                                    const peldo::VideoSettings& settings) {
  return peldo::openVideoEncoder(file, settings);
}

// Static storage keeps the pointer returned below valid while the module stays loaded.
const peldo::VideoModule Module{peldo::CaptureModuleAbi, PELDO_VERSION, openThroughModule};

}  // namespace

// C linkage leaves the name unmangled for lookup by string; default visibility exports it even
// under -fvisibility=hidden.
extern "C" __attribute__((visibility("default"))) const peldo::VideoModule* peldoVideoModule() {
  return &Module;
}
