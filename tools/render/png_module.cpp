// The PNG module's entry point: the one symbol it exports.
#include "peldo_version.h"
#include "render/capture_modules.h"
#include "render/png_encoder.h"

namespace {

void writeThroughModule(std::FILE* out, const peldo::Picture& picture, peldo::ScreenshotKind kind,
                        int width, int height) {
  peldo::encodePng(out, picture, kind, width, height);
}

const peldo::PngModule Module{peldo::CaptureModuleAbi, PELDO_VERSION, writeThroughModule};

}  // namespace

extern "C" __attribute__((visibility("default"))) const peldo::PngModule* peldoPngModule() {
  return &Module;
}
