# The module ships stripped. Its symbols and debug information go into
# ExecuteHDW.dll.debug beside it, which the module names in its
# .gnu_debuglink section (with the file's checksum), so that a debugger
# finds them; the release puts that file into a symbols archive of its own.

set(HDW_MODULE_SYMBOLS $<TARGET_FILE:ExecuteHDW>.debug)
add_custom_command(TARGET ExecuteHDW POST_BUILD
  COMMAND ${CMAKE_OBJCOPY} --only-keep-debug $<TARGET_FILE:ExecuteHDW>
          ${HDW_MODULE_SYMBOLS}
  COMMAND ${CMAKE_OBJCOPY} --strip-all
          --add-gnu-debuglink=${HDW_MODULE_SYMBOLS} $<TARGET_FILE:ExecuteHDW>
  COMMENT "Moving the module's symbols to ExecuteHDW.dll.debug"
  VERBATIM)

install(FILES ${HDW_MODULE_SYMBOLS} DESTINATION bin
  COMPONENT symbols EXCLUDE_FROM_ALL)
