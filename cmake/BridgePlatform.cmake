# The platform layers: a source ending _posix.cpp or _windows.cpp (or _posix_test.cpp,
# _windows_test.cpp) is built only for its platform.
function(bridge_platform_sources list_var)
  if(WIN32)
    list(FILTER ${list_var} EXCLUDE REGEX "_posix(_test)?\\.cpp$")
  else()
    list(FILTER ${list_var} EXCLUDE REGEX "_windows(_test)?\\.cpp$")
  endif()
  set(${list_var} ${${list_var}} PARENT_SCOPE)
endfunction()

if(WIN32)
  enable_language(RC)
  # Windows 10 APIs (GetAddrInfoExW and its cancel); no min/max macros; no winsock 1.
  add_compile_definitions(_WIN32_WINNT=0x0A00 WINVER=0x0A00 NOMINMAX WIN32_LEAN_AND_MEAN)
  # A release exe without its symbols (a third of the size).
  add_link_options($<$<CONFIG:Release>:-s>)
endif()

# Every program of the project: on Windows it carries the manifest that makes UTF-8
# its code page (the program still converts paths to wide text itself).
function(bridge_executable target)
  if(WIN32)
    target_sources(${target} PRIVATE ${PROJECT_SOURCE_DIR}/resources/windows/parvel-bridge.rc)
  endif()
endfunction()
