# Cross-builds the 64-bit Windows module and its programs with MinGW-w64.
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(HDW_MINGW_TRIPLE x86_64-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)
