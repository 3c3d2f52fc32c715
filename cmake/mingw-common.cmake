# What both MinGW-w64 toolchain files share. Each sets HDW_MINGW_TRIPLE (the
# compilers' prefix) and CMAKE_SYSTEM_PROCESSOR, then includes this file.
set(CMAKE_SYSTEM_NAME Windows)

set(CMAKE_C_COMPILER ${HDW_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${HDW_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${HDW_MINGW_TRIPLE}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${HDW_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)

# Tests and tools run under Wine.
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/../scripts/wine-run)
