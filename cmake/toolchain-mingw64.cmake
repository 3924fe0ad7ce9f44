# Cross-builds the Windows programs (x86-64) with Debian's MinGW-w64.
# The -posix flavour: its libstdc++ has std::thread and std::mutex, which the
# -win32 flavour of GCC 12 lacks.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(ff_triplet x86_64-w64-mingw32)

set(CMAKE_C_COMPILER ${ff_triplet}-gcc-posix)
set(CMAKE_CXX_COMPILER ${ff_triplet}-g++-posix)
set(CMAKE_RC_COMPILER ${ff_triplet}-windres)
set(CMAKE_AR ${ff_triplet}-gcc-ar-posix CACHE FILEPATH "")
set(CMAKE_RANLIB ${ff_triplet}-gcc-ranlib-posix CACHE FILEPATH "")

set(CMAKE_FIND_ROOT_PATH /usr/${ff_triplet})
# Programs (windres, wine) from the build machine; libraries and headers only
# from the target's tree, never Linux ones from /usr.
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Test programs run under Wine when CMake or ctest has to start them.
find_program(FF_WINE NAMES wine64 wine)
if(FF_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${FF_WINE})
endif()
