# Test suites: one GoogleTest executable per test source of a tests/<folder>/ folder.
#
#   <Name>Test.cpp        executable <folder>_<Name>Test, CTest label <folder>
#   <Name>Crosscheck.cpp  the same, with the label crosscheck as well (independent tools)
#   <Name>EnvTest.cpp     built but not discovered: its cases run through tvx_env_test entries
include(GoogleTest)
find_package(GTest REQUIRED)

function(_tvx_test_executable folder source lib out)
  get_filename_component(stem ${source} NAME_WE)
  set(target ${folder}_${stem})
  add_executable(${target} ${source})
  target_link_libraries(${target} PRIVATE ${lib} tvx_testing GTest::gtest_main GTest::gmock)
  target_compile_definitions(${target} PRIVATE
    TVX_TEST_DATA_DIR="${CMAKE_CURRENT_SOURCE_DIR}/data")
  tvx_project_warnings(${target})
  set(${out} ${target} PARENT_SCOPE)
endfunction()

# tvx_test_folder(<folder> <library>)
function(tvx_test_folder folder lib)
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  foreach(source IN LISTS sources)
    _tvx_test_executable(${folder} ${source} ${lib} target)
    if(source MATCHES "EnvTest\\.cpp$")
      continue()
    endif()
    # Cases are listed right after each link, in parallel with the rest of the build, not one
    # executable after another when CTest starts.
    gtest_discover_tests(${target} DISCOVERY_MODE POST_BUILD DISCOVERY_TIMEOUT 60
                         PROPERTIES LABELS ${folder})
    if(source MATCHES "Crosscheck\\.cpp$")
      # A list cannot pass through gtest_discover_tests' PROPERTIES: the discovered tests get
      # both labels from a script that CTest reads after the discovery script.
      set(script ${CMAKE_CURRENT_BINARY_DIR}/${target}_labels.cmake)
      file(WRITE ${script}
           "if(${target}_TESTS)\n"
           "  set_tests_properties(\${${target}_TESTS} PROPERTIES LABELS \"${folder};crosscheck\")\n"
           "endif()\n")
      set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${script})
    endif()
  endforeach()
endfunction()

# tvx_env_test(<name> TARGET <executable> FILTER <gtest filter> ENV <VAR=value>... [LABELS ...])
# One CTest entry that runs the filtered cases of an EnvTest executable in its own environment.
function(tvx_env_test name)
  cmake_parse_arguments(ARG "" "TARGET;FILTER" "ENV;LABELS" ${ARGN})
  add_test(NAME ${name} COMMAND ${ARG_TARGET} --gtest_filter=${ARG_FILTER})
  get_filename_component(folder ${CMAKE_CURRENT_SOURCE_DIR} NAME)
  set_tests_properties(${name} PROPERTIES ENVIRONMENT "${ARG_ENV}"
                       LABELS "${folder};${ARG_LABELS}")
endfunction()
