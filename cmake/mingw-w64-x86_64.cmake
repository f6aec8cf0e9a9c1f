# Cross-building for 64-bit Windows with MinGW-w64 on Debian. The dependencies are
# static libraries under BRIDGE_WINDOWS_DEPS (made by scripts/build-windows).
#   cmake -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake -DBRIDGE_WINDOWS_DEPS=<prefix> ...
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
# The -posix compilers: GCC's win32 thread model has no std::mutex or std::thread.
set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)

if(NOT BRIDGE_WINDOWS_DEPS AND DEFINED ENV{BRIDGE_WINDOWS_DEPS})
  set(BRIDGE_WINDOWS_DEPS "$ENV{BRIDGE_WINDOWS_DEPS}")
endif()
# try_compile projects see the same prefix.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES BRIDGE_WINDOWS_DEPS)
set(CMAKE_FIND_ROOT_PATH ${BRIDGE_WINDOWS_DEPS} /usr/x86_64-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
if(BRIDGE_WINDOWS_DEPS)
  set(ENV{PKG_CONFIG_LIBDIR} "${BRIDGE_WINDOWS_DEPS}/lib/pkgconfig")
  set(ENV{PKG_CONFIG_PATH} "")
  set(ENV{PKG_CONFIG_SYSROOT_DIR} "")
endif()

# Programs built here (unit tests, test drivers) run under Wine.
find_program(BRIDGE_WINE NAMES wine wine64)
if(BRIDGE_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${BRIDGE_WINE})
endif()

# One self-contained exe: the C and C++ runtimes and winpthread linked in.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
