# The module ships stripped. Its symbols and debug information go into
# ExecuteHDW.dll.debug beside it, which the module names in its
# .gnu_debuglink section (with the file's checksum), so that a debugger
# finds them; the release puts that file into a symbols archive of its own.

# objcopy writes a new PE time stamp into what it writes, the current time
# unless SOURCE_DATE_EPOCH says otherwise: zero, as the linker leaves it, so
# that the files stay reproducible.
set(HDW_MODULE_SYMBOLS $<TARGET_FILE:ExecuteHDW>.debug)
set(HDW_OBJCOPY ${CMAKE_COMMAND} -E env SOURCE_DATE_EPOCH=0 ${CMAKE_OBJCOPY})
add_custom_command(TARGET ExecuteHDW POST_BUILD
  COMMAND ${HDW_OBJCOPY} --only-keep-debug $<TARGET_FILE:ExecuteHDW>
          ${HDW_MODULE_SYMBOLS}
  COMMAND ${HDW_OBJCOPY} --strip-all
          --add-gnu-debuglink=${HDW_MODULE_SYMBOLS} $<TARGET_FILE:ExecuteHDW>
  COMMENT "Moving the module's symbols to ExecuteHDW.dll.debug"
  VERBATIM)

install(FILES ${HDW_MODULE_SYMBOLS} DESTINATION bin
  COMPONENT symbols EXCLUDE_FROM_ALL)
