// peldo-render: the intro on the headless host, traced, timed or captured.
#include <cstdio>

#include "hosts/standard_descriptors.h"
#include "platform/settings.h"
#include "platform/simd_level.h"
#include "render/render_cli.h"

int main(int argc, char** argv) {
  peldo::openClosedStandardDescriptors();
  // PELDO_SIMD, the one setting the tool reads, is read before anything starts.
  try {
    peldo::simdLevel();
  } catch (const peldo::BadSetting& bad) {
    std::fprintf(stderr, "peldo-render: %s\n", bad.what());
    return peldo::BadSettingExitCode;
  }
  return peldo::renderMain(argc, argv);
}
