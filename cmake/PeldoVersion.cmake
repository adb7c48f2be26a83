# The version given to project(), as the generated header peldo_version.h (PELDO_VERSION) for the
# programs; the package and the AppStream file take PROJECT_VERSION itself. Link peldo_version to
# include the header.
configure_file(${CMAKE_CURRENT_LIST_DIR}/peldo_version.h.in
               ${PROJECT_BINARY_DIR}/generated/peldo_version.h @ONLY)
add_library(peldo_version INTERFACE)
target_include_directories(peldo_version INTERFACE ${PROJECT_BINARY_DIR}/generated)
