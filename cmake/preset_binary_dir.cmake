# Prints the build folder of a configure preset, as CMakePresets.json names
# it: the scripts ask here rather than name the folders again.
#
#   cmake -DPRESET=win64 [-DSOURCE_DIR=<checkout>] -P cmake/preset_binary_dir.cmake
#
# A preset without a binaryDir of its own takes its first parent's that has
# one (inherits); the macros ${sourceDir}, ${sourceDirName} and ${presetName}
# are expanded.
cmake_minimum_required(VERSION 3.25)

if(NOT PRESET)
  message(FATAL_ERROR "usage: cmake -DPRESET=NAME [-DSOURCE_DIR=DIR] -P ${CMAKE_CURRENT_LIST_FILE}")
endif()
if(NOT SOURCE_DIR)
  get_filename_component(SOURCE_DIR "${CMAKE_CURRENT_LIST_DIR}/.." ABSOLUTE)
endif()
file(READ "${SOURCE_DIR}/CMakePresets.json" presets)
string(JSON preset_count LENGTH "${presets}" configurePresets)

# The index of the configure preset NAME in out_var, or -1.
function(find_preset name out_var)
  math(EXPR last "${preset_count} - 1")
  foreach(index RANGE ${last})
    string(JSON candidate GET "${presets}" configurePresets ${index} name)
    if(candidate STREQUAL name)
      set(${out_var} ${index} PARENT_SCOPE)
      return()
    endif()
  endforeach()
  set(${out_var} -1 PARENT_SCOPE)
endfunction()

# The binaryDir of the preset NAME or of the first of its parents that has
# one, unexpanded, in out_var.
function(preset_binary_dir name out_var)
  find_preset("${name}" index)
  if(index EQUAL -1)
    message(FATAL_ERROR "CMakePresets.json has no configure preset ${name}")
  endif()
  string(JSON dir ERROR_VARIABLE missing GET "${presets}" configurePresets
         ${index} binaryDir)
  if(NOT missing)
    set(${out_var} "${dir}" PARENT_SCOPE)
    return()
  endif()
  string(JSON parents ERROR_VARIABLE missing GET "${presets}" configurePresets
         ${index} inherits)
  if(NOT missing)
    string(JSON kind TYPE "${presets}" configurePresets ${index} inherits)
    if(kind STREQUAL "STRING")
      set(parents "[\"${parents}\"]")
    endif()
    string(JSON parent_count LENGTH "${parents}")
    math(EXPR last "${parent_count} - 1")
    foreach(parent_index RANGE ${last})
      string(JSON parent GET "${parents}" ${parent_index})
      preset_binary_dir("${parent}" dir)
      if(dir)
        set(${out_var} "${dir}" PARENT_SCOPE)
        return()
      endif()
    endforeach()
  endif()
  set(${out_var} "" PARENT_SCOPE)
endfunction()

preset_binary_dir("${PRESET}" dir)
if(NOT dir)
  message(FATAL_ERROR "the configure preset ${PRESET} names no binaryDir")
endif()
get_filename_component(source_dir_name "${SOURCE_DIR}" NAME)
string(REPLACE "\${sourceDir}" "${SOURCE_DIR}" dir "${dir}")
string(REPLACE "\${sourceDirName}" "${source_dir_name}" dir "${dir}")
string(REPLACE "\${presetName}" "${PRESET}" dir "${dir}")
execute_process(COMMAND ${CMAKE_COMMAND} -E echo "${dir}")
