# Cross-building the Windows agent on Linux with mingw-w64 (the POSIX thread
# model: std::thread and std::mutex need it). Everything links statically, so
# the programs need no DLL beside them.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(HORALIS_MINGW_PREFIX x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${HORALIS_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${HORALIS_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${HORALIS_MINGW_PREFIX}-windres)
set(CMAKE_STRIP ${HORALIS_MINGW_PREFIX}-strip CACHE FILEPATH "")
set(CMAKE_AR ${HORALIS_MINGW_PREFIX}-gcc-ar-posix CACHE FILEPATH "")
set(CMAKE_RANLIB ${HORALIS_MINGW_PREFIX}-gcc-ranlib-posix CACHE FILEPATH "")

# The libraries scripts/windows-deps builds for Windows are found beside the
# toolchain's own.
if(DEFINED ENV{HORALIS_WINDOWS_DEPS})
  set(HORALIS_WINDOWS_DEPS $ENV{HORALIS_WINDOWS_DEPS} CACHE PATH "Libraries built for Windows")
endif()
set(CMAKE_FIND_ROOT_PATH /usr/${HORALIS_MINGW_PREFIX} ${HORALIS_WINDOWS_DEPS})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# Test programs run under Wine; scripts/windows-env prepares its prefix.
find_program(HORALIS_WINE wine REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR ${HORALIS_WINE})
