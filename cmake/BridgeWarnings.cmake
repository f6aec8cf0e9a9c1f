# One place for the project's warning flags. BRIDGE_WERROR turns them into errors
# (scripts/build and CI do; a plain build does not, so a newer compiler's new
# warning never stops a user's build).
function(bridge_warnings target)
  if(MSVC)
    target_compile_options(${target} PRIVATE /W4)
    if(BRIDGE_WERROR)
      target_compile_options(${target} PRIVATE /WX)
    endif()
  else()
    target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic)
    if(BRIDGE_WERROR)
      target_compile_options(${target} PRIVATE -Werror)
    endif()
  endif()
endfunction()
