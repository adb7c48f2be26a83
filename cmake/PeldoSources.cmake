# The sources that the native build (CMakeLists.txt) and the web build (web/CMakeLists.txt) both
# compile, each listed once, as absolute paths: a file added to the core here is in both.
cmake_path(GET CMAKE_CURRENT_LIST_DIR PARENT_PATH PELDO_SOURCE_ROOT)

# The intro itself and the headless host, on the standard library alone (peldo_core).
set(PELDO_CORE_SOURCES
  src/app/effect_scenes.cpp
  src/app/intro.cpp
  src/app/pacing.cpp
  src/app/run_observer.cpp
  src/app/scene_loops.cpp
  src/app/text_scenes.cpp
  src/effects/floor.cpp
  src/effects/floor_fast.cpp
  src/effects/plasma.cpp
  src/effects/plasma_fast.cpp
  src/effects/tables.cpp
  src/hosts/headless_host.cpp
  src/platform/clock.cpp
  src/platform/console.cpp
  src/platform/display.cpp
  src/platform/keyboard.cpp
  src/platform/numbers.cpp
  src/platform/present_convert.cpp
  src/platform/program.cpp
  src/platform/run_state.cpp
  src/platform/settings.cpp
  src/platform/sharp_scaling.cpp
  src/platform/sharp_scaling_fast.cpp
  src/platform/simd_level.cpp
  src/platform/sleep.cpp)

# The PC's keymap, from a key's USB usage to what the BIOS makes of it: the window host's and the
# web host's (in peldo_interactive natively).
set(PELDO_KEYMAP_SOURCES
  src/hosts/bios_keys.cpp)

# The trace: its XXH3-64, xxHash's code inlined from its headers (the AVX2 and AVX-512 forms only
# on x86-64), and its lines (peldo_trace_hash natively, the render tool's; peldo-trace.js in the web build).
set(PELDO_TRACE_SOURCES
  tools/render/trace_hash.cpp
  tools/render/trace_hash_avx2.cpp
  tools/render/trace_hash_avx512.cpp
  tools/render/trace_writer.cpp)

foreach(list IN ITEMS PELDO_CORE_SOURCES PELDO_KEYMAP_SOURCES PELDO_TRACE_SOURCES)
  list(TRANSFORM ${list} PREPEND ${PELDO_SOURCE_ROOT}/)
endforeach()
