# The install rules: the two programs, their manual pages, the desktop entry and its icons, the
# AppStream description, the bash completion and the notes. The icons and the screenshots are the
# intro's own pictures, taken by peldo-render from the exact run at build time.
include(GNUInstallDirs)

set(PELDO_SCREENSHOT_URL "https://peldo.invalid/screenshots" CACHE STRING
    "Where the screenshots in build/<preset>/dist/screenshots are published (the AppStream file names them there)")

set(PELDO_DIST_DIR ${PROJECT_SOURCE_DIR}/dist)
set(PELDO_DIST_BINARY_DIR ${PROJECT_BINARY_DIR}/dist)

# One picture of the run, as `peldo-render screenshot FILE --at WHEN --kind scaled ...` makes it.
set(PELDO_PICTURES)
function(peldo_picture file when)
  get_filename_component(dir ${file} DIRECTORY)
  add_custom_command(
    OUTPUT ${file}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${dir}
    COMMAND peldo-render screenshot ${file} --at ${when} --kind scaled --force ${ARGN}
    DEPENDS peldo-render
    COMMENT "Taking ${file} from the run at ${when}"
    VERBATIM)
  set(PELDO_PICTURES ${PELDO_PICTURES} ${file} PARENT_SCOPE)
endfunction()

# The icon is the plasma at its 300th frame: the whole 4:3 picture, letterboxed in the square
# with transparent bars above and below, each size scaled sharp from the 320 x 200 picture.
set(PELDO_ICON_SIZES 32 64 128 256)
foreach(size IN LISTS PELDO_ICON_SIZES)
  set(icon ${PELDO_DIST_BINARY_DIR}/icons/${size}x${size}/peldo.png)
  peldo_picture(${icon} plasma:300 --size ${size}x${size})
  install(FILES ${icon} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps)
endforeach()
# The screenshots that the AppStream file names, 1600 x 1200 (each pixel 5 x 6), to be published
# at PELDO_SCREENSHOT_URL.
peldo_picture(${PELDO_DIST_BINARY_DIR}/screenshots/peldo-plasma.png plasma:300)
peldo_picture(${PELDO_DIST_BINARY_DIR}/screenshots/peldo-title.png title:5)
peldo_picture(${PELDO_DIST_BINARY_DIR}/screenshots/peldo-floor.png floor:250)
add_custom_target(peldo_pictures ALL DEPENDS ${PELDO_PICTURES})

configure_file(${PELDO_DIST_DIR}/peldo.metainfo.xml.in ${PELDO_DIST_BINARY_DIR}/peldo.metainfo.xml
               @ONLY)

install(TARGETS peldo peldo-render RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# The render tool's capture modules, where it looks for them: PELDO_MODULE_DIR, reached from
# bin/ by the relative path it was built with.
install(TARGETS peldo_render_png_module peldo_render_video_module
        LIBRARY DESTINATION ${PELDO_MODULE_DIR})
install(FILES ${PELDO_DIST_DIR}/peldo.6 DESTINATION ${CMAKE_INSTALL_MANDIR}/man6)
install(FILES ${PELDO_DIST_DIR}/peldo-render.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${PELDO_DIST_DIR}/peldo.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${PELDO_DIST_BINARY_DIR}/peldo.metainfo.xml
        DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
install(FILES ${PELDO_DIST_DIR}/peldo-render.bash
        DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME peldo-render)
# The notes keep the README's place beside docs/, so that its links hold.
install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(FILES ${PROJECT_SOURCE_DIR}/docs/fidelity.md ${PROJECT_SOURCE_DIR}/docs/performance.md
        DESTINATION ${CMAKE_INSTALL_DOCDIR}/docs)
