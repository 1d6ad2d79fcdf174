# kelmo_gtest_program(<target> <kind> [LABELS <label>...]): the tests of a
# GoogleTest program for ctest, named "<kind>.<Suite>.<Test>" and labelled
# <kind> and the given labels.
#
# The names exist only once the program is built (they are read from it), so
# until then the program stands in ctest as one test, "<kind>.NotBuilt.<target>",
# with the same labels, which fails and names the target to build. A label run
# (ctest -L unit) thus runs every program of its kind or fails; it never passes
# over one that was not built. GoogleTest's own stand-in for a program not yet
# built carries no labels, and a label run skipped it without a word.
function(kelmo_gtest_program target kind)
  cmake_parse_arguments(P "" "" "LABELS" ${ARGN})
  set(labels ${kind} ${P_LABELS})

  # gtest_discover_tests adds one file to the directory's TEST_INCLUDE_FILES;
  # it is taken out again and read only from the file below, once the program
  # exists.
  get_property(before DIRECTORY PROPERTY TEST_INCLUDE_FILES)
  gtest_discover_tests(${target} TEST_PREFIX "${kind}." DISCOVERY_TIMEOUT 60)
  get_property(after DIRECTORY PROPERTY TEST_INCLUDE_FILES)
  set(discovered ${after})
  if(before)
    list(REMOVE_ITEM discovered ${before})
  endif()
  list(LENGTH discovered n)
  if(NOT n EQUAL 1)
    message(FATAL_ERROR "gtest_discover_tests(${target}) added ${n} test include files, not one: ${discovered}")
  endif()
  set_property(DIRECTORY PROPERTY TEST_INCLUDE_FILES ${before})

  set(build_hint "${target} is not built: build it with `ninja -C ${CMAKE_BINARY_DIR} ${target}` (or every program with `ninja -C ${CMAKE_BINARY_DIR}`), then run ctest again")
  set(include_file ${CMAKE_CURRENT_BINARY_DIR}/${target}_ctest.cmake)
  # A program that is built but whose test list could not be read (its build
  # stopped after the link) keeps GoogleTest's stand-in, which fails as
  # "Not Run"; it gets the labels too.
  file(GENERATE OUTPUT ${include_file} CONTENT
"if(EXISTS \"$<TARGET_FILE:${target}>\")
  include(\"${discovered}\")
  if(DEFINED ${target}_TESTS)
    if(${target}_TESTS)
      set_tests_properties(\${${target}_TESTS} PROPERTIES LABELS \"${labels}\")
    endif()
  else()
    set_tests_properties(${target}_NOT_BUILT PROPERTIES LABELS \"${labels}\")
  endif()
else()
  add_test(${kind}.NotBuilt.${target} sh -c \"echo '${build_hint}' >&2; exit 1\")
  set_tests_properties(${kind}.NotBuilt.${target} PROPERTIES LABELS \"${labels}\")
endif()
")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${include_file})
endfunction()
