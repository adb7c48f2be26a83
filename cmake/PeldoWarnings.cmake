# Strict warnings, applied per target.
function(peldo_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wshadow -Wconversion
    -Wsign-conversion -Wold-style-cast)
  # GCC 12 warns falsely about std::string's inlined copies at -O2 and above (GCC bug 105651).
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
    target_compile_options(${target} PRIVATE -Wno-restrict)
  endif()
  if(PELDO_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()
