# The Debian package, through CPack: `cpack -G DEB` in a build tree (scripts/package does it).
# It holds what the install rules install under /usr, with the files Debian asks of a package
# added by cmake/PeldoDebianStage.cmake.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME peldo)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "The peldo developers")
set(CPACK_PACKAGE_CONTACT "The peldo developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "2001 DOS VGA intro, re-created pixel for pixel")
# Debian shows the description as it stands, so its lines are kept under 80 characters.
string(CONCAT CPACK_PACKAGE_DESCRIPTION
  "peldo is a faithful, bit-exact re-creation of a small 2001 DOS VGA intro: a\n"
  "title card, three passes of character rain, a rotating line of text, a plasma,\n"
  "a perspective floor and a greetings card, in 320 x 200 with 256 palette\n"
  "colours. Every pixel and every palette entry of every frame is the one the\n"
  "original showed.\n"
  ".\n"
  "It plays in a window with sharp pixels in the 4:3 shape, or in a terminal.\n"
  "peldo-render runs the same intro headless on virtual time, to trace it or to\n"
  "capture it as screenshots, frames or a video.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_PACKAGE_MAINTAINER "The peldo developers")
set(CPACK_DEBIAN_PACKAGE_SECTION games)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/PeldoDebianStage.cmake)
# CPack passes on only variables named CPACK_*.
set(CPACK_PELDO_DEBIAN_DIR ${PROJECT_SOURCE_DIR}/dist/debian)

include(CPack)
