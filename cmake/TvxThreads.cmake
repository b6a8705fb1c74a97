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
