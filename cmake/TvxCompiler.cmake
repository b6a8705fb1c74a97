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
    # g++ 12 reports std::string concatenations at -O2 and above as overlapping copies
    # (a false positive of its -Wrestrict on libstdc++'s own code).
    $<$<AND:$<CXX_COMPILER_ID:GNU>,$<VERSION_LESS:$<CXX_COMPILER_VERSION>,13>>:-Wno-restrict>
    $<$<BOOL:${TVX_WERROR}>:-Werror>)
endfunction()
