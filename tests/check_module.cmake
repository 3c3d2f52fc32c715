# Checks the built module with objdump: PE32 for i386, exactly one export,
# ExecuteHDW by name as ordinal 1 in a module named ExecuteHDW.dll, imports
# from Windows system DLLs alone, and the hardening that a DLL loaded into
# other programs needs: ASLR (DYNAMIC_BASE) and DEP (NX_COMPAT) set, and no
# section both writable and executable.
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

set(failures "")
function(expect_equal expected actual what)
  if(NOT "${expected}" STREQUAL "${actual}")
    set(failures "${failures}  ${what}: expected '${expected}', got '${actual}'\n"
        PARENT_SCOPE)
  endif()
endfunction()

string(REGEX MATCH "file format ([^\n]+)" _ "${dump}")
expect_equal("pei-i386" "${CMAKE_MATCH_1}" "file format")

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
foreach(flag IN ITEMS DYNAMIC_BASE NX_COMPAT)
  if(NOT flag IN_LIST dll_flags)
    set(failures "${failures}  DllCharacteristics: expected ${flag}, got '${dll_flags}'\n")
  endif()
endforeach()

# objdump -h prints each section on a line, its flags on the next: CODE for
# an executable section, READONLY unless it is writable.
string(REGEX MATCHALL "\n +[0-9]+ [^ \n]+[^\n]*\n[ \t]+[^\n]+" section_entries
       "${sections}")
set(writable_code "")
foreach(entry IN LISTS section_entries)
  string(REGEX MATCH "^\n +[0-9]+ ([^ \n]+)[^\n]*\n[ \t]+([^\n]+)" _ "${entry}")
  set(name "${CMAKE_MATCH_1}")
  set(flags "${CMAKE_MATCH_2}")
  if(flags MATCHES "(^|, )CODE(,|$)" AND NOT flags MATCHES "(^|, )READONLY(,|$)")
    list(APPEND writable_code "${name}")
  endif()
endforeach()
list(LENGTH section_entries section_count)
if(section_count EQUAL 0)
  set(failures "${failures}  sections: none found in objdump -h output\n")
endif()
expect_equal("" "${writable_code}" "sections both writable and executable")

if(failures)
  message(FATAL_ERROR "module check of ${MODULE} failed:\n${failures}")
endif()
message(STATUS "module check passed: ${names} (ordinal 1), imports ${imports}, "
               "${dll_flags}, ${section_count} sections, none writable and executable")
