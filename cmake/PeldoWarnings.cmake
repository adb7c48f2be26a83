# Strict warnings, applied per target.
function(peldo_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic)
  if(PELDO_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()
