# ExecuteHDW.lib: the module's import library in the format Visual Studio's
# linker reads, made from the same module definition with llvm-dlltool. It
# imports ExecuteHDW by name from ExecuteHDW.dll, as the module exports it.
# The MinGW import library (libExecuteHDW.dll.a) is the one the linker
# writes while it builds the module.

find_program(HDW_LLVM_DLLTOOL NAMES llvm-dlltool llvm-dlltool-14 REQUIRED)

# The machine is the architecture's (cmake/mingw-*.cmake).
set(HDW_MSVC_IMPORT_LIBRARY ${CMAKE_ARCHIVE_OUTPUT_DIRECTORY}/ExecuteHDW.lib)
add_custom_command(
  OUTPUT ${HDW_MSVC_IMPORT_LIBRARY}
  COMMAND ${HDW_LLVM_DLLTOOL} -m ${HDW_DLLTOOL_MACHINE}
          -d ${PROJECT_SOURCE_DIR}/module/ExecuteHDW.def
          -l ${HDW_MSVC_IMPORT_LIBRARY}
  DEPENDS ${PROJECT_SOURCE_DIR}/module/ExecuteHDW.def
  COMMENT "Making the Visual Studio import library ExecuteHDW.lib"
  VERBATIM)
add_custom_target(ExecuteHDW_msvc_import_library ALL
  DEPENDS ${HDW_MSVC_IMPORT_LIBRARY})

install(FILES ${HDW_MSVC_IMPORT_LIBRARY} DESTINATION lib COMPONENT library)
