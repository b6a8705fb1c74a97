# tvx_threads_tests(<executable> <Suite.Case>...)
#
# Gives the listed cases of a test executable of the current tests/<folder>/ the label threads
# besides their folder's: every case that runs several threads, which the ThreadSanitizer leg
# of CI runs. A listed case the executable no longer has stops the CTest run, so a renamed
# case cannot drop out of that leg unnoticed.
function(tvx_threads_tests target)
  get_filename_component(folder ${CMAKE_CURRENT_SOURCE_DIR} NAME)
  set(labels ${folder})
  if(target MATCHES "Crosscheck$")
    list(APPEND labels crosscheck)
  endif()
  list(APPEND labels threads)
  set(script ${CMAKE_CURRENT_BINARY_DIR}/${target}_threads.cmake)
  file(WRITE ${script}
       "cmake_policy(SET CMP0057 NEW)\n"
       "foreach(name ${ARGN})\n"
       "  if(name IN_LIST ${target}_TESTS)\n"
       "    set_tests_properties(\${name} PROPERTIES LABELS \"${labels}\")\n"
       "  else()\n"
       "    message(FATAL_ERROR \"${target} has no test \${name} (tvx_threads_tests)\")\n"
       "  endif()\n"
       "endforeach()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${script})
endfunction()
