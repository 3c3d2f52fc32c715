# What both MinGW-w64 toolchain files share. Each sets HDW_MINGW_TRIPLE (the
# compilers' prefix) and CMAKE_SYSTEM_PROCESSOR, then includes this file.
set(CMAKE_SYSTEM_NAME Windows)

# Configuring installs nothing: a missing compiler is named, with the
# command that installs it.
find_program(HDW_MINGW_GCC ${HDW_MINGW_TRIPLE}-gcc-posix NO_CACHE)
if(NOT HDW_MINGW_GCC)
  message(FATAL_ERROR "no ${HDW_MINGW_TRIPLE}-gcc-posix: run scripts/install-deps.sh")
endif()

set(CMAKE_C_COMPILER ${HDW_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${HDW_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${HDW_MINGW_TRIPLE}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${HDW_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)

# Tests and tools run under Wine.
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/../scripts/wine-run)
