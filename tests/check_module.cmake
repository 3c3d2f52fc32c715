# Checks the built module with objdump: an image of the build's architecture
# (its format, optional header magic and DLL characteristics as its toolchain
# file gives them: PE32 for i386, PE32+ for x86-64), exactly one export, ExecuteHDW by
# name as ordinal 1 in a module named ExecuteHDW.dll, imports from Windows
# system DLLs alone, and the hardening that a DLL loaded into other programs
# needs: ASLR (DYNAMIC_BASE, and HIGH_ENTROPY_VA on x86-64) and DEP
# (NX_COMPAT) set, and no section both writable and executable. And that it
# stays lean: stripped, at most 64 KiB, its symbols in the file its debug
# link names, and neither winpthread nor the C++ exception run time linked
# in (looked for in those symbols, which are the unstripped module's).
#
#   cmake -DOBJDUMP=<objdump> -DNM=<nm> -DARCH=win32|win64
#         -DEXPECTED_FORMAT=<objdump format> -DEXPECTED_MAGIC=<magic>
#         -DEXPECTED_DLL_FLAGS=<flag;flag...> -DMODULE=<dll>
#         -DSYMBOLS=<dll>.debug -P check_module.cmake
cmake_minimum_required(VERSION 3.20)

function(objdump option result)
  execute_process(COMMAND ${OBJDUMP} ${option} ${MODULE}
                  OUTPUT_VARIABLE output RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "objdump ${option} ${MODULE} failed: ${status}")
  endif()
  set(${result} "${output}" PARENT_SCOPE)
endfunction()
objdump(-p dump)
objdump(-h sections)
# llvm-objdump (the ARM64 build's: GNU objdump reads no ARM64 image) prints
# the export table its own way, and no section flags.
execute_process(COMMAND ${OBJDUMP} --version OUTPUT_VARIABLE objdump_version)
set(llvm_objdump OFF)
if(objdump_version MATCHES "LLVM")
  set(llvm_objdump ON)
endif()

foreach(fact ARCH EXPECTED_FORMAT EXPECTED_MAGIC EXPECTED_DLL_FLAGS)
  if(NOT ${fact})
    message(FATAL_ERROR "${fact} is not given")
  endif()
endforeach()
set(expected_format ${EXPECTED_FORMAT})
set(expected_magic "${EXPECTED_MAGIC}")
set(expected_dll_flags ${EXPECTED_DLL_FLAGS})

set(failures "")
function(expect_equal expected actual what)
  if(NOT "${expected}" STREQUAL "${actual}")
    set(failures "${failures}  ${what}: expected '${expected}', got '${actual}'\n"
        PARENT_SCOPE)
  endif()
endfunction()

string(REGEX MATCH "file format ([^\n]+)" _ "${dump}")
expect_equal("${expected_format}" "${CMAKE_MATCH_1}" "file format")

string(REGEX MATCH "\nMagic[ \t]+([^\n]+)" _ "${dump}")
expect_equal("${expected_magic}" "${CMAKE_MATCH_1}" "optional header magic")

if(llvm_objdump)
  # " DLL name: X", " Ordinal base: N", then a row "ORDINAL RVA NAME" for
  # each slot of the export address table.
  string(REGEX MATCH "\n DLL name: ([^\n]+)" _ "${dump}")
  expect_equal("ExecuteHDW.dll" "${CMAKE_MATCH_1}" "module name in the export table")
  string(REGEX MATCH "\n Ordinal base: ([0-9]+)" _ "${dump}")
  expect_equal("1" "${CMAKE_MATCH_1}" "ordinal base")
  string(REGEX MATCH "\n Ordinal +RVA +Name\n(( +[0-9]+ +0x[0-9a-f]+[^\n]*\n)*)" _ "${dump}")
  string(REGEX MATCHALL " +[0-9]+ +0x[0-9a-f]+ *[^\n]*" rows "${CMAKE_MATCH_1}")
  set(names "")
  foreach(row IN LISTS rows)
    string(REGEX REPLACE "^ +([0-9]+) +0x[0-9a-f]+ *" "\\1 " row "${row}")
    list(APPEND names "${row}")
  endforeach()
  expect_equal("1 ExecuteHDW" "${names}" "export address table (ordinal and name)")
else()
  string(REGEX MATCH "\nName[ \t]+[0-9a-f]+[ \t]+([^\n]+)" _ "${dump}")
  expect_equal("ExecuteHDW.dll" "${CMAKE_MATCH_1}" "module name in the export table")

  string(REGEX MATCH "Ordinal Base[ \t]+([0-9]+)" _ "${dump}")
  expect_equal("1" "${CMAKE_MATCH_1}" "ordinal base")

  string(REGEX MATCH "Export Address Table -- Ordinal Base[^\n]*\n(([^\n]+\n)*)" _ "${dump}")
  string(REGEX MATCHALL "\\+base\\[ *[0-9]+\\]" ordinals "${CMAKE_MATCH_1}")
  expect_equal("+base[   1]" "${ordinals}" "export address table (ordinals)")

  string(REGEX MATCH "\\[Ordinal/Name Pointer\\] Table[^\n]*\n(([^\n]+\n)*)" _ "${dump}")
  string(REGEX MATCHALL "\\[ *[0-9]+\\] [^\n]+" names "${CMAKE_MATCH_1}")
  expect_equal("[   0] ExecuteHDW" "${names}" "named exports")
endif()

string(REGEX MATCHALL "DLL Name: [^\n]+" imports "${dump}")
string(REPLACE "DLL Name: " "" imports "${imports}")
string(TOUPPER "${imports}" imports)
list(SORT imports)
expect_equal("ADVAPI32.DLL;KERNEL32.DLL;MSVCRT.DLL;USER32.DLL" "${imports}"
             "imported DLLs")

# The DLL characteristics, one flag name a line below the value.
string(REGEX MATCH "\nDllCharacteristics[ \t]+[0-9a-f]+\n(([ \t]+[A-Z_]+\n)*)"
       _ "${dump}")
string(REGEX MATCHALL "[A-Z_]+" dll_flags "${CMAKE_MATCH_1}")
foreach(flag IN LISTS expected_dll_flags)
  if(NOT flag IN_LIST dll_flags)
    set(failures "${failures}  DllCharacteristics: expected ${flag}, got '${dll_flags}'\n")
  endif()
endforeach()

set(writable_code "")
if(llvm_objdump)
  # llvm-objdump -h gives no flags: llvm-readobj beside it gives each
  # section's characteristics.
  get_filename_component(llvm_bin ${OBJDUMP} DIRECTORY)
  find_program(READOBJ NAMES llvm-readobj llvm-readobj-14 HINTS ${llvm_bin}
               REQUIRED)
  execute_process(COMMAND ${READOBJ} --sections ${MODULE}
                  OUTPUT_VARIABLE readobj_sections)
  string(REGEX MATCHALL "Name: [^ \n]+[^}]*" section_entries "${readobj_sections}")
  foreach(entry IN LISTS section_entries)
    string(REGEX MATCH "^Name: ([^ \n]+)" _ "${entry}")
    if(entry MATCHES "IMAGE_SCN_MEM_EXECUTE" AND entry MATCHES "IMAGE_SCN_MEM_WRITE")
      list(APPEND writable_code "${CMAKE_MATCH_1}")
    endif()
  endforeach()
else()
  # objdump -h prints each section on a line, its flags on the next: CODE
  # for an executable section, READONLY unless it is writable.
  string(REGEX MATCHALL "\n +[0-9]+ [^ \n]+[^\n]*\n[ \t]+[^\n]+" section_entries
         "${sections}")
  foreach(entry IN LISTS section_entries)
    string(REGEX MATCH "^\n +[0-9]+ ([^ \n]+)[^\n]*\n[ \t]+([^\n]+)" _ "${entry}")
    set(name "${CMAKE_MATCH_1}")
    set(flags "${CMAKE_MATCH_2}")
    if(flags MATCHES "(^|, )CODE(,|$)" AND NOT flags MATCHES "(^|, )READONLY(,|$)")
      list(APPEND writable_code "${name}")
    endif()
  endforeach()
endif()
list(LENGTH section_entries section_count)
if(section_count EQUAL 0)
  set(failures "${failures}  sections: none found in objdump -h output\n")
endif()
expect_equal("" "${writable_code}" "sections both writable and executable")

# Lean and stripped, with its symbols on the side.
set(size_limit 65536)
file(SIZE ${MODULE} module_size)
if(module_size GREATER size_limit)
  set(failures "${failures}  size: expected at most ${size_limit} bytes, got ${module_size}\n")
endif()
if(NOT sections MATCHES "\n +[0-9]+ \\.gnu_debuglink ")
  set(failures "${failures}  debug link: no .gnu_debuglink section\n")
endif()
get_filename_component(symbols_name ${SYMBOLS} NAME)
file(STRINGS ${MODULE} debug_link LIMIT_COUNT 1 REGEX "^${symbols_name}$")
expect_equal("${symbols_name}" "${debug_link}" "the file the debug link names")
execute_process(COMMAND ${NM} ${MODULE} OUTPUT_VARIABLE module_symbols
                ERROR_VARIABLE nm_error)
expect_equal("" "${module_symbols}" "symbols left in the shipped module")
execute_process(COMMAND ${NM} ${SYMBOLS} OUTPUT_VARIABLE symbols
                RESULT_VARIABLE status)
if(NOT status EQUAL 0 OR NOT symbols MATCHES " _?ExecuteHDW\n")
  set(failures "${failures}  symbols: ${SYMBOLS} holds no symbol table of the module\n")
endif()
string(REGEX MATCHALL "[^\n ]*(pthread|_Unwind_|__cxa_|__gxx_personality)[^\n]*"
       runtime_symbols "${symbols}")
expect_equal("" "${runtime_symbols}" "winpthread or exception run time symbols")

if(failures)
  message(FATAL_ERROR "module check of ${MODULE} failed:\n${failures}")
endif()
message(STATUS "module check passed: ${expected_format}, ${names} (ordinal 1), "
               "imports ${imports}, ${dll_flags}, ${section_count} sections, "
               "none writable and executable; ${module_size} bytes stripped "
               "(limit ${size_limit}), symbols in ${symbols_name}, "
               "no winpthread or exception run time")
