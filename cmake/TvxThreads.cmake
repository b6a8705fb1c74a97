# tvx_threads_tests(<executable> <Suite.Case>...)
#
# Gives the listed cases of a test executable of the current tests/<folder>/ the label threads
# besides their folder's: every case that runs several threads, which the ThreadSanitizer leg
# of CI runs. A listed case that the built executable no longer has stops the CTest run, so
# a renamed case cannot drop out of that leg unnoticed.
function(tvx_threads_tests target)
  get_filename_component(folder ${CMAKE_CURRENT_SOURCE_DIR} NAME)
  set(labels ${folder})
  if(target MATCHES "Crosscheck$")
    list(APPEND labels crosscheck)
  endif()
  list(APPEND labels threads)
  set(script ${CMAKE_CURRENT_BINARY_DIR}/${target}_threads.cmake)
  # Nothing to check while the executable is not built (no cases discovered).
  file(WRITE ${script}
       "if(${target}_TESTS)\n"
       "  foreach(name ${ARGN})\n"
       "    list(FIND ${target}_TESTS \${name} at)\n"
       "    if(at LESS 0)\n"
       "      message(FATAL_ERROR \"${target} has no test \${name} (tvx_threads_tests)\")\n"
       "    endif()\n"
       "    set_tests_properties(\${name} PROPERTIES LABELS \"${labels}\")\n"
       "  endforeach()\n"
       "endif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${script})
endfunction()

# tvx_threads_suite()
#
# The target tvx_threads_suite: every test executable with cases labelled threads, and through
# their dependencies what they load (the driver, stubs). The ThreadSanitizer leg of CI builds
# only it. The label reaches the cases through the scripts that CTest reads after discovery,
# so the executables are read from those scripts: one that gives a label list holding threads
# names the executables it labels by their <target>_TESTS lists. Call once, after the folders.
function(tvx_threads_suite)
  add_custom_target(tvx_threads_suite)
  get_property(folders DIRECTORY PROPERTY SUBDIRECTORIES)
  foreach(folder IN LISTS folders)
    get_property(scripts DIRECTORY ${folder} PROPERTY TEST_INCLUDE_FILES)
    foreach(script IN LISTS scripts)
      if(NOT EXISTS ${script})
        continue()  # discovery scripts of gtest_discover_tests, written at generation
      endif()
      file(READ ${script} text)
      if(NOT text MATCHES "LABELS[^\n]*threads")
        continue()
      endif()
      string(REGEX MATCHALL "[A-Za-z0-9_]+_TESTS" lists "${text}")
      foreach(list IN LISTS lists)
        string(REGEX REPLACE "_TESTS$" "" target ${list})
        if(TARGET ${target})
          add_dependencies(tvx_threads_suite ${target})
        endif()
      endforeach()
    endforeach()
  endforeach()
endfunction()
