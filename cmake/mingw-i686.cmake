# Cross-builds the 32-bit Windows module and its programs with MinGW-w64.
set(CMAKE_SYSTEM_PROCESSOR i686)
set(HDW_MINGW_TRIPLE i686-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)
