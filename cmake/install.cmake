# How the module is shipped: the install tree that `cmake --install` lays out,
# which scripts/release.sh packs into the release archives.
#
#   bin/ExecuteHDW.dll                     the module (stripped)
#   lib/libExecuteHDW.dll.a                its MinGW import library
#   lib/ExecuteHDW.lib                     its Visual Studio import library
#   include/ExecuteHDW.h                   the declaration
#   include/ExecuteHDWApi.pas              the same for Delphi and Free Pascal
#   node/executehdw.js                     the same for Node.js (koffi)
#   dotnet/ExecuteHDW.cs                   the same for C# (.NET)
#   lib/cmake/ExecuteHDW/                  package config and version file:
#                                          find_package(ExecuteHDW CONFIG)
#                                          gives ExecuteHDW::ExecuteHDW
#
# The archive also holds the sample hosts (bin/hdwcall.exe, bin/hdwdemo.exe),
# the sample companion (companion/KVT.exe), README.md and CHANGELOG.md: they
# belong to the "samples" component, which a plain `cmake --install` leaves
# out (their install rules are in samples/CMakeLists.txt). The module's symbols
# are the "symbols" component (cmake/symbols.cmake), packed apart.
#
# Included from the top-level CMakeLists.txt once the module's target exists.
# The project's VERSION is the version of the package and of the archives.

include(CMakePackageConfigHelpers)

set(HDW_INSTALL_CMAKEDIR lib/cmake/ExecuteHDW)

# The header directory of the build tree must not end up in the installed
# target: an installed consumer finds the header under the install prefix.
set_property(TARGET ExecuteHDW PROPERTY INTERFACE_INCLUDE_DIRECTORIES
  $<BUILD_INTERFACE:${HDW_INCLUDE_DIR}>
  $<INSTALL_INTERFACE:include>)

# The module's import library is the one MinGW ld writes with --out-implib
# while linking the module from module/ExecuteHDW.def, so it refers to the
# export by its name, as the module exports it.
install(TARGETS ExecuteHDW EXPORT ExecuteHDWTargets
  RUNTIME DESTINATION bin COMPONENT library
  ARCHIVE DESTINATION lib COMPONENT library)
install(FILES ${HDW_INCLUDE_DIR}/ExecuteHDW.h
  ${PROJECT_SOURCE_DIR}/bindings/pascal/ExecuteHDWApi.pas
  DESTINATION include COMPONENT library)
install(FILES ${PROJECT_SOURCE_DIR}/bindings/node/executehdw.js
  DESTINATION node COMPONENT library)
install(FILES ${PROJECT_SOURCE_DIR}/bindings/dotnet/ExecuteHDW.cs
  DESTINATION dotnet COMPONENT library)

install(EXPORT ExecuteHDWTargets
  NAMESPACE ExecuteHDW::
  FILE ExecuteHDWTargets.cmake
  DESTINATION ${HDW_INSTALL_CMAKEDIR}
  COMPONENT library)

set(HDW_CONFIG_FILE ${CMAKE_CURRENT_BINARY_DIR}/ExecuteHDWConfig.cmake)
file(CONFIGURE OUTPUT ${HDW_CONFIG_FILE} @ONLY CONTENT [=[
# ExecuteHDW package: the imported target ExecuteHDW::ExecuteHDW, a
# @HDW_ARCH_BITS@-bit Windows DLL with its import library and header. Link it and include
# "ExecuteHDW.h"; ExecuteHDW.dll must be next to the program or on PATH when
# the program runs.
include("${CMAKE_CURRENT_LIST_DIR}/ExecuteHDWTargets.cmake")
]=])

# The version file also turns away a consumer whose pointers are not the
# size of this build's (write_basic_package_version_file checks
# CMAKE_SIZEOF_VOID_P): the win32 package serves only 32-bit programs, the
# win64 package only 64-bit ones.
set(HDW_VERSION_FILE ${CMAKE_CURRENT_BINARY_DIR}/ExecuteHDWConfigVersion.cmake)
write_basic_package_version_file(${HDW_VERSION_FILE}
  VERSION ${PROJECT_VERSION}
  COMPATIBILITY SameMajorVersion)

# The x64 and the ARM64 packages are both 64-bit: the version file also
# compares the processor family, as CMake names it on the consumer's side
# (x86_64 or AMD64, aarch64 or ARM64, ...), and turns away another family.
# A consumer whose processor it does not know is left to the size check.
set(HDW_PROCESSOR_FAMILY_CODE [=[
function(_executehdw_processor_family processor out_var)
  string(TOLOWER "${processor}" processor)
  if(processor MATCHES "^(aarch64|arm64)$")
    set(${out_var} arm64 PARENT_SCOPE)
  elseif(processor MATCHES "^(x86_64|amd64|x64|em64t)$")
    set(${out_var} x64 PARENT_SCOPE)
  elseif(processor MATCHES "^(i[3-6]86|x86)$")
    set(${out_var} x86 PARENT_SCOPE)
  else()
    set(${out_var} "" PARENT_SCOPE)
  endif()
endfunction()
]=])
cmake_language(EVAL CODE "${HDW_PROCESSOR_FAMILY_CODE}")
_executehdw_processor_family("${CMAKE_SYSTEM_PROCESSOR}" HDW_PROCESSOR_FAMILY)
if(NOT HDW_PROCESSOR_FAMILY)
  message(FATAL_ERROR "no processor family known for ${CMAKE_SYSTEM_PROCESSOR}")
endif()
file(APPEND ${HDW_VERSION_FILE} "
# The processor family of the package (${HDW_PROCESSOR_FAMILY}): another one is
# turned away, as another pointer size is above.
${HDW_PROCESSOR_FAMILY_CODE}
if(NOT PACKAGE_VERSION_UNSUITABLE)
  _executehdw_processor_family(\"\${CMAKE_SYSTEM_PROCESSOR}\" _executehdw_family)
  if(_executehdw_family AND NOT _executehdw_family STREQUAL \"${HDW_PROCESSOR_FAMILY}\")
    set(PACKAGE_VERSION \"\${PACKAGE_VERSION} (${HDW_PROCESSOR_FAMILY})\")
    set(PACKAGE_VERSION_UNSUITABLE TRUE)
  endif()
endif()
")

install(FILES ${HDW_CONFIG_FILE} ${HDW_VERSION_FILE}
  DESTINATION ${HDW_INSTALL_CMAKEDIR} COMPONENT library)

install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/CHANGELOG.md
  DESTINATION . COMPONENT samples EXCLUDE_FROM_ALL)
