# Programs that the module starts as its child: the companion (samples/kvt.c)
# and the test child (tests/programs/hdwchild.c). Their bitness does not
# matter to the module. They are built for x86-64 in both x86 builds,
# because where 32-bit code has to be emulated a 32-bit child takes far
# longer to start than a native one; the ARM64 build's Wine runs no x86-64
# code, and its toolchain file names an ARM64 compiler as HDW_CHILD_CC.
#
#   hdw_add_child(NAME SOURCE)   bin/NAME.exe, target NAME_exe (built by ALL)

find_program(HDW_CHILD_CC NAMES x86_64-w64-mingw32-gcc-posix
                                 x86_64-w64-mingw32-gcc
                                 ${CMAKE_C_COMPILER})
set(HDW_CHILD_FLAGS -O2 -Wall -Wextra -Werror -static)

function(hdw_add_child name source)
  set(output ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/${name}.exe)
  add_custom_command(
    OUTPUT ${output}
    COMMAND ${HDW_CHILD_CC} ${HDW_CHILD_FLAGS} -o ${output}
            ${CMAKE_CURRENT_SOURCE_DIR}/${source}
    DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${source}
    COMMENT "Building child program ${name}.exe"
    VERBATIM)
  add_custom_target(${name}_exe ALL DEPENDS ${output})
endfunction()
