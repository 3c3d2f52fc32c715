# Projects of the other architectures find this build's package but must be
# turned away by its version file, which says why in parentheses after the
# version: the package's pointer size ("64bit") or processor family
# ("arm64"), as cmake/install.cmake writes it.
#
#   hdw_add_turned_away_tests(LABEL...)
#
# Adds, with the labels given, for each toolchain file of HDW_OTHER_TOOLCHAIN_FILES (named by the
# build's own toolchain file), the CTest entry package_turned_away_<name of
# the toolchain file>: tests/consumer configured with that toolchain against
# the build's unpacked release archive. It passes when find_package names
# the package's config file as considered but not accepted, with the
# package's version and one of those two reasons; a project that is
# accepted, or fails for another reason, fails it.
#
# The unpacked archive is the fixture release_unpacked: the build's release
# archive (the fixture release_archive) checked against its sums and
# unpacked by hdw_unpack_release (scripts/env.sh), into a folder of its own.
# Nothing runs under Wine: the entries need no Wine prefix.

# Text that matches itself in a CMake regular expression.
function(hdw_regex_literal text out_var)
  string(REGEX REPLACE "([][+.*?()^$|\\\\])" "\\\\\\1" text "${text}")
  set(${out_var} "${text}" PARENT_SCOPE)
endfunction()

function(hdw_add_turned_away_tests)
  set(labels ${ARGN})
  set(unpacked_parent ${CMAKE_BINARY_DIR}/release-unpacked)
  set(unpacked ${unpacked_parent}/ExecuteHDW-${PROJECT_VERSION}-${HDW_ARCH})
  add_test(NAME release_unpacked
    COMMAND bash -c [[source "$1" && hdw_unpack_release "$2" "$3" "$4"]]
            release_unpacked ${PROJECT_SOURCE_DIR}/scripts/env.sh ${HDW_ARCH}
            ${unpacked_parent} ${CMAKE_BINARY_DIR})
  set_tests_properties(release_unpacked PROPERTIES
    FIXTURES_SETUP release_unpacked FIXTURES_REQUIRED release_archive)

  # find_package's list of the files it considered, each with its version
  # and the version file's reason.
  hdw_regex_literal(
    "${unpacked}/lib/cmake/ExecuteHDW/ExecuteHDWConfig.cmake, version: ${PROJECT_VERSION}"
    considered)
  set(refused "considered but not accepted:[^/]*${considered} \\((${HDW_ARCH_BITS}bit|${HDW_PROCESSOR_FAMILY})\\)")

  foreach(toolchain IN LISTS HDW_OTHER_TOOLCHAIN_FILES)
    get_filename_component(other ${toolchain} NAME_WE)
    set(test package_turned_away_${other})
    add_test(NAME ${test}
      COMMAND ${CMAKE_COMMAND} --fresh -S ${PROJECT_SOURCE_DIR}/tests/consumer
              -B ${CMAKE_BINARY_DIR}/consumer/other-${other}
              -DCMAKE_TOOLCHAIN_FILE=${toolchain}
              -DCMAKE_PREFIX_PATH=${unpacked})
    set_tests_properties(${test} PROPERTIES
      FIXTURES_REQUIRED "release_archive;release_unpacked"
      PASS_REGULAR_EXPRESSION "${refused}"
      FAIL_REGULAR_EXPRESSION "-- Configuring done"
      LABELS "${labels}")
  endforeach()
endfunction()
