# Cross build for Windows x86-64 with Debian's MinGW-w64 (the posix thread
# model, for std::thread). Used for Qt and its dependencies by
# scripts/windows.sh, and for the programs by the `windows` preset.
#
# KD_WINDOWS_PREFIX (cache or environment) names the folder that holds the
# Windows Qt, SQLite and libmodbus; scripts/windows.sh makes it.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(_kd_triplet x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${_kd_triplet}-gcc-posix)
set(CMAKE_CXX_COMPILER ${_kd_triplet}-g++-posix)
set(CMAKE_RC_COMPILER ${_kd_triplet}-windres)
set(CMAKE_AR ${_kd_triplet}-gcc-ar-posix CACHE FILEPATH "")
set(CMAKE_RANLIB ${_kd_triplet}-gcc-ranlib-posix CACHE FILEPATH "")

if(NOT KD_WINDOWS_PREFIX AND DEFINED ENV{KD_WINDOWS_PREFIX})
  set(KD_WINDOWS_PREFIX "$ENV{KD_WINDOWS_PREFIX}")
endif()
set(KD_WINDOWS_PREFIX "${KD_WINDOWS_PREFIX}" CACHE PATH "Windows Qt and libraries (scripts/windows.sh)")
# try_compile projects see the same prefix.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES KD_WINDOWS_PREFIX)

set(CMAKE_FIND_ROOT_PATH /usr/${_kd_triplet})
if(KD_WINDOWS_PREFIX)
  list(APPEND CMAKE_FIND_ROOT_PATH ${KD_WINDOWS_PREFIX})
  list(APPEND CMAKE_PREFIX_PATH ${KD_WINDOWS_PREFIX})
endif()
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Tests and generated files run the Windows programs under Wine.
find_program(KD_WINE NAMES wine64 wine PATHS /usr/lib/wine NO_CMAKE_FIND_ROOT_PATH)
if(KD_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${KD_WINE})
endif()
