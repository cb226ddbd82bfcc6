# SQLCipher 4: the database format needs its PBKDF2-HMAC-SHA512 settings, which
# SQLCipher 3 (Debian 12's) silently ignores. A system SQLCipher is used only
# when its PRAGMA cipher_version says 4 or later; otherwise the amalgamation
# that scripts/install-deps.sh fetched and checked is built here.
set(SQLCIPHER_AMALGAMATION_DIR "/var/cache/panel-deps/sqlcipher-4.5.5" CACHE PATH
    "Folder of the SQLCipher 4.5.5 amalgamation (holds src/sqlite3.c); filled by scripts/install-deps.sh")

set(_panel_sqlcipher_system OFF)
pkg_check_modules(SYS_SQLCIPHER QUIET IMPORTED_TARGET sqlcipher)
if(SYS_SQLCIPHER_FOUND)
  set(_probe ${CMAKE_BINARY_DIR}/sqlcipher_probe.c)
  file(WRITE ${_probe} [=[
#include <stdio.h>
#include <sqlite3.h>
static int cb(void *u, int n, char **v, char **c) { (void)n; (void)c; printf("%s", v[0] ? v[0] : ""); *(int *)u = 1; return 0; }
int main(void) { sqlite3 *db; int seen = 0; if (sqlite3_open(":memory:", &db)) return 1;
  sqlite3_exec(db, "PRAGMA cipher_version;", cb, &seen, 0); sqlite3_close(db); return seen ? 0 : 1; }
]=])
  try_run(_run _compiled ${CMAKE_BINARY_DIR}/sqlcipher_probe SOURCES ${_probe}
          CMAKE_FLAGS "-DINCLUDE_DIRECTORIES=${SYS_SQLCIPHER_INCLUDE_DIRS}"
          COMPILE_DEFINITIONS -DSQLITE_HAS_CODEC
          LINK_LIBRARIES ${SYS_SQLCIPHER_LINK_LIBRARIES}
          RUN_OUTPUT_VARIABLE _version)
  if(_compiled AND _run EQUAL 0 AND _version MATCHES "^([0-9]+)\\." AND CMAKE_MATCH_1 GREATER_EQUAL 4)
    set(_panel_sqlcipher_system ON)
    message(STATUS "SQLCipher: system library, version ${_version}")
  endif()
endif()

if(NOT _panel_sqlcipher_system)
  if(NOT EXISTS ${SQLCIPHER_AMALGAMATION_DIR}/src/sqlite3.c)
    message(FATAL_ERROR "SQLCipher 4 amalgamation not found in ${SQLCIPHER_AMALGAMATION_DIR}: "
                        "run scripts/install-deps.sh as root, or set SQLCIPHER_AMALGAMATION_DIR")
  endif()
  message(STATUS "SQLCipher: 4.5.5 amalgamation from ${SQLCIPHER_AMALGAMATION_DIR}")
endif()

# scripts/install-deps.sh compiles the amalgamation once per dependency cache
# with exactly these flags (its stamp file says so): build folders link that.
set(_panel_sqlcipher_flags
    "-O2 -w -fPIC -DSQLITE_HAS_CODEC -DSQLCIPHER_CRYPTO_OPENSSL -DSQLITE_TEMP_STORE=2 -DSQLITE_THREADSAFE=1")
# A cross build links the copy compiled for its target (lib-<triplet>).
if(CMAKE_CROSSCOMPILING)
  set(_panel_sqlcipher_lib ${SQLCIPHER_AMALGAMATION_DIR}/lib-${CMAKE_LIBRARY_ARCHITECTURE})
else()
  set(_panel_sqlcipher_lib ${SQLCIPHER_AMALGAMATION_DIR}/lib)
endif()
set(_panel_sqlcipher_prebuilt ${_panel_sqlcipher_lib}/libpanel_sqlcipher.so)
set(_panel_sqlcipher_stamp "")
if(EXISTS ${_panel_sqlcipher_lib}/build-flags)
  file(READ ${_panel_sqlcipher_lib}/build-flags _panel_sqlcipher_stamp)
endif()

if(_panel_sqlcipher_system)
  add_library(panel_sqlcipher INTERFACE)
  target_link_libraries(panel_sqlcipher INTERFACE PkgConfig::SYS_SQLCIPHER)
  target_compile_definitions(panel_sqlcipher INTERFACE SQLITE_HAS_CODEC)
elseif(EXISTS ${_panel_sqlcipher_prebuilt} AND _panel_sqlcipher_stamp STREQUAL _panel_sqlcipher_flags)
  message(STATUS "SQLCipher: compiled in the dependency cache, ${_panel_sqlcipher_prebuilt}")
  add_library(panel_sqlcipher SHARED IMPORTED GLOBAL)
  set_target_properties(panel_sqlcipher PROPERTIES
    IMPORTED_LOCATION ${_panel_sqlcipher_prebuilt}
    IMPORTED_SONAME libpanel_sqlcipher.so)
  target_include_directories(panel_sqlcipher SYSTEM INTERFACE ${SQLCIPHER_AMALGAMATION_DIR}/src)
  target_compile_definitions(panel_sqlcipher INTERFACE SQLITE_HAS_CODEC)
  target_link_libraries(panel_sqlcipher INTERFACE OpenSSL::Crypto Threads::Threads ${CMAKE_DL_LIBS} m)
else()
  # Shared, so that a process has exactly one copy of SQLite's global state
  # whatever links it (libstore, tests, the independent reader).
  add_library(panel_sqlcipher SHARED ${SQLCIPHER_AMALGAMATION_DIR}/src/sqlite3.c)
  target_include_directories(panel_sqlcipher SYSTEM PUBLIC ${SQLCIPHER_AMALGAMATION_DIR}/src)
  target_compile_definitions(panel_sqlcipher
    PUBLIC SQLITE_HAS_CODEC
    PRIVATE SQLCIPHER_CRYPTO_OPENSSL SQLITE_TEMP_STORE=2 SQLITE_THREADSAFE=1)
  # Not our code: optimised, no warnings, no sanitizers, whatever the build type.
  target_compile_options(panel_sqlcipher PRIVATE -O2 -w)
  set_target_properties(panel_sqlcipher PROPERTIES POSITION_INDEPENDENT_CODE ON C_COMPILER_LAUNCHER "${CCACHE_PROGRAM}")
  target_link_libraries(panel_sqlcipher PUBLIC OpenSSL::Crypto Threads::Threads ${CMAKE_DL_LIBS} m)
endif()
