# Cross build for 64-bit Windows with Debian's mingw-w64 (the POSIX-threads
# flavour, for std::thread and friends):
#   cmake -S . -B build-win -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(VELTAR_MINGW_PREFIX x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${VELTAR_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${VELTAR_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${VELTAR_MINGW_PREFIX}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${VELTAR_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# One .exe that needs no DLLs beside it: the C and C++ runtimes and the
# threads library linked in.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# Tests of the Windows build run under Wine where it is installed.
find_program(VELTAR_WINE NAMES wine wine64)
if(VELTAR_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${VELTAR_WINE})
endif()
