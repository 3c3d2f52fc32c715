# The export table, import list and hardening of the built module, read by a
# real tool, against the facts of the architecture (its toolchain file):
# the CTest entry module_exports, with the labels given.
#   hdw_add_module_check(LABEL...)
function(hdw_add_module_check)
  add_test(NAME module_exports
    COMMAND ${CMAKE_COMMAND} -DOBJDUMP=${CMAKE_OBJDUMP} -DNM=${CMAKE_NM}
            -DARCH=${HDW_ARCH} -DEXPECTED_FORMAT=${HDW_PE_FORMAT}
            "-DEXPECTED_MAGIC=${HDW_PE_MAGIC}"
            "-DEXPECTED_DLL_FLAGS=${HDW_PE_DLL_FLAGS}"
            -DMODULE=$<TARGET_FILE:ExecuteHDW>
            -DSYMBOLS=$<TARGET_FILE:ExecuteHDW>.debug
            -P ${PROJECT_SOURCE_DIR}/tests/check_module.cmake)
  set_tests_properties(module_exports PROPERTIES LABELS "${ARGN}")
endfunction()
