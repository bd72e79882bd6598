# Cross-builds the Windows executables with Debian's mingw-w64 (g++-mingw-w64-x86-64):
#
#   cmake -S . -B build/windows -G Ninja -DTESSOR_BENCH=OFF \
#         -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake
#
# Every program is linked statically, so a copied .exe runs without any MinGW DLL beside it.

set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

# The "posix" flavour of the compiler, because only it gives the standard library its threads,
# mutexes and condition variables with GCC 12; its pthread layer is linked in statically too.
set(mingw_prefix x86_64-w64-mingw32)
find_program(CMAKE_C_COMPILER NAMES ${mingw_prefix}-gcc-posix ${mingw_prefix}-gcc REQUIRED)
find_program(CMAKE_CXX_COMPILER NAMES ${mingw_prefix}-g++-posix ${mingw_prefix}-g++ REQUIRED)
find_program(CMAKE_RC_COMPILER NAMES ${mingw_prefix}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${mingw_prefix})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# Lets ctest run the cross-built test binaries on Linux when Wine is there.
find_program(TESSOR_WINE NAMES wine)
if(TESSOR_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${TESSOR_WINE})
endif()
# A cross-built test binary cannot run while it is being built: ctest lists its tests instead.
set(CMAKE_GTEST_DISCOVER_TESTS_DISCOVERY_MODE PRE_TEST)
