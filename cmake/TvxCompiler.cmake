# Compiler launcher, warnings and sanitizers.

find_program(TVX_CCACHE ccache)
if(TVX_CCACHE)
  set(CMAKE_C_COMPILER_LAUNCHER ${TVX_CCACHE})
  set(CMAKE_CXX_COMPILER_LAUNCHER ${TVX_CCACHE})
endif()

if(TVX_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer
                      -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()

# Warnings for the project's own code (the engine amalgamation is built without them).
function(tvx_project_warnings target)
  target_compile_options(${target} PRIVATE
    -Wall -Wextra -Wnon-virtual-dtor -Woverloaded-virtual -Wimplicit-fallthrough
    $<$<BOOL:${TVX_WERROR}>:-Werror>)
endfunction()
