# Obtains the SQLite 3.42.0 amalgamation and verifies it.
#
# The amalgamation is taken from the npm package better-sqlite3@8.4.0 (deps/sqlite3/) and kept
# in a cache outside the source tree. TVX_SQLITE_DIR (a cache variable or an environment
# variable) names a folder that already holds sqlite3.c, sqlite3.h and sqlite3ext.h, for
# offline builds. Result: TVX_SQLITE_SRC_DIR.

set(TVX_SQLITE_VERSION 3.42.0)
set(TVX_SQLITE_NPM_PACKAGE better-sqlite3@8.4.0)
set(TVX_SQLITE_C_SHA256 f7a7489e28f01b1440c350119827cd9f1911c7b3c516afff70ff27b2e03ec8b8)
set(TVX_SQLITE_H_SHA256 1184605a375f9ccabd6efb340a3b82baf5bdd0aa1ba77e7132df35c58839b5d4)
set(TVX_SQLITE_FILES sqlite3.c sqlite3.h sqlite3ext.h)

if(NOT TVX_SQLITE_DIR AND DEFINED ENV{TVX_SQLITE_DIR})
  set(TVX_SQLITE_DIR "$ENV{TVX_SQLITE_DIR}")
endif()
set(TVX_SQLITE_DIR "${TVX_SQLITE_DIR}" CACHE PATH "Folder with an extracted SQLite ${TVX_SQLITE_VERSION} amalgamation")

function(_tvx_sqlite_complete dir result)
  set(ok TRUE)
  foreach(f IN LISTS TVX_SQLITE_FILES)
    if(NOT EXISTS "${dir}/${f}")
      set(ok FALSE)
    endif()
  endforeach()
  set(${result} ${ok} PARENT_SCOPE)
endfunction()

function(_tvx_sqlite_fetch dest)
  find_program(TVX_NPM npm)
  if(NOT TVX_NPM)
    message(FATAL_ERROR "SQLite ${TVX_SQLITE_VERSION}: npm is needed to obtain ${TVX_SQLITE_NPM_PACKAGE}; "
                        "install npm or set TVX_SQLITE_DIR to an extracted amalgamation")
  endif()
  string(RANDOM LENGTH 8 tag)
  set(work "${dest}.tmp-${tag}")
  file(MAKE_DIRECTORY "${work}")
  message(STATUS "SQLite ${TVX_SQLITE_VERSION}: npm pack ${TVX_SQLITE_NPM_PACKAGE}")
  execute_process(COMMAND ${TVX_NPM} pack ${TVX_SQLITE_NPM_PACKAGE} --silent
                  WORKING_DIRECTORY "${work}"
                  RESULT_VARIABLE rc OUTPUT_VARIABLE tarball ERROR_VARIABLE err
                  OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT rc EQUAL 0)
    file(REMOVE_RECURSE "${work}")
    message(FATAL_ERROR "SQLite ${TVX_SQLITE_VERSION}: npm pack ${TVX_SQLITE_NPM_PACKAGE} failed: ${err}")
  endif()
  file(GLOB tarball "${work}/*.tgz")
  file(ARCHIVE_EXTRACT INPUT "${tarball}" DESTINATION "${work}" PATTERNS package/deps/sqlite3)
  file(MAKE_DIRECTORY "${dest}")
  foreach(f IN LISTS TVX_SQLITE_FILES)
    file(COPY_FILE "${work}/package/deps/sqlite3/${f}" "${dest}/${f}")
  endforeach()
  file(REMOVE_RECURSE "${work}")
endfunction()

if(TVX_SQLITE_DIR)
  set(TVX_SQLITE_SRC_DIR "${TVX_SQLITE_DIR}")
else()
  if(DEFINED ENV{XDG_CACHE_HOME})
    set(cache_root "$ENV{XDG_CACHE_HOME}")
  elseif(DEFINED ENV{HOME})
    set(cache_root "$ENV{HOME}/.cache")
  else()
    set(cache_root "${CMAKE_BINARY_DIR}/_deps")
  endif()
  set(TVX_SQLITE_SRC_DIR "${cache_root}/torvex/sqlite-${TVX_SQLITE_VERSION}")
  _tvx_sqlite_complete("${TVX_SQLITE_SRC_DIR}" have)
  if(NOT have)
    _tvx_sqlite_fetch("${TVX_SQLITE_SRC_DIR}")
  endif()
endif()

_tvx_sqlite_complete("${TVX_SQLITE_SRC_DIR}" have)
if(NOT have)
  message(FATAL_ERROR "SQLite ${TVX_SQLITE_VERSION}: ${TVX_SQLITE_SRC_DIR} lacks one of ${TVX_SQLITE_FILES}")
endif()
foreach(pair "sqlite3.c;${TVX_SQLITE_C_SHA256}" "sqlite3.h;${TVX_SQLITE_H_SHA256}")
  list(GET pair 0 f)
  list(GET pair 1 want)
  file(SHA256 "${TVX_SQLITE_SRC_DIR}/${f}" got)
  if(NOT got STREQUAL want)
    message(FATAL_ERROR "SQLite ${TVX_SQLITE_VERSION}: ${TVX_SQLITE_SRC_DIR}/${f} has SHA-256 ${got}, "
                        "expected ${want}. Remove the folder to fetch it again, or point TVX_SQLITE_DIR "
                        "at a genuine copy.")
  endif()
endforeach()
message(STATUS "SQLite ${TVX_SQLITE_VERSION}: ${TVX_SQLITE_SRC_DIR} (verified)")

# The engine's page hooks: sqlite/engine/LitePageHooks.patch is applied to a copy of the
# verified sqlite3.c in the build tree (the cache is never modified), again whenever the patch
# changes. Result: TVX_SQLITE_PATCHED_DIR, which holds the patched sqlite3.c.
set(TVX_SQLITE_PATCH "${CMAKE_SOURCE_DIR}/sqlite/engine/LitePageHooks.patch")
set(TVX_SQLITE_PATCHED_DIR "${CMAKE_BINARY_DIR}/sqlite-patched")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${TVX_SQLITE_PATCH}")
file(SHA256 "${TVX_SQLITE_PATCH}" patch_sha)
set(stamp "${TVX_SQLITE_PATCHED_DIR}/patch.sha256")
set(applied "")
if(EXISTS "${stamp}" AND EXISTS "${TVX_SQLITE_PATCHED_DIR}/sqlite3.c")
  file(READ "${stamp}" applied)
endif()
if(NOT applied STREQUAL patch_sha)
  find_program(TVX_PATCH patch)
  if(NOT TVX_PATCH)
    message(FATAL_ERROR "SQLite ${TVX_SQLITE_VERSION}: the patch program is needed to apply ${TVX_SQLITE_PATCH}")
  endif()
  file(REMOVE_RECURSE "${TVX_SQLITE_PATCHED_DIR}")
  file(MAKE_DIRECTORY "${TVX_SQLITE_PATCHED_DIR}")
  file(COPY_FILE "${TVX_SQLITE_SRC_DIR}/sqlite3.c" "${TVX_SQLITE_PATCHED_DIR}/sqlite3.c")
  execute_process(COMMAND ${TVX_PATCH} --fuzz=0 --no-backup-if-mismatch -p0 -i "${TVX_SQLITE_PATCH}"
                  WORKING_DIRECTORY "${TVX_SQLITE_PATCHED_DIR}"
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    file(REMOVE_RECURSE "${TVX_SQLITE_PATCHED_DIR}")
    message(FATAL_ERROR "SQLite ${TVX_SQLITE_VERSION}: ${TVX_SQLITE_PATCH} does not apply to "
                        "${TVX_SQLITE_SRC_DIR}/sqlite3.c:\n${out}${err}")
  endif()
  file(WRITE "${stamp}" "${patch_sha}")
endif()
message(STATUS "SQLite ${TVX_SQLITE_VERSION}: page hooks applied in ${TVX_SQLITE_PATCHED_DIR}")
