# Outside libraries, all from Debian 12 packages (scripts/install-deps.sh).
find_package(Threads REQUIRED)
find_package(PkgConfig REQUIRED)
find_package(OpenSSL REQUIRED)
find_package(CURL REQUIRED)
find_package(nlohmann_json 3 REQUIRED)
find_package(log4cplus REQUIRED)
if(CMAKE_CROSSCOMPILING)
  # log4cplus's CMake file names its link libraries by absolute paths of the
  # machine it was built for (/usr/lib/<triplet>/librt.a, libnsl.so): the
  # sysroot's copy, or else the cross compiler's own C library, by name.
  get_target_property(_log4cplus_libs log4cplus::log4cplus INTERFACE_LINK_LIBRARIES)
  set(_log4cplus_mapped "")
  foreach(_lib IN LISTS _log4cplus_libs)
    if(_lib MATCHES "^/usr/lib/${CMAKE_LIBRARY_ARCHITECTURE}/lib([^/]+)\\.(a|so)$")
      if(EXISTS "${CMAKE_FIND_ROOT_PATH}${_lib}")
        set(_lib "${CMAKE_FIND_ROOT_PATH}${_lib}")
      else()
        set(_lib "${CMAKE_MATCH_1}")
      endif()
    endif()
    list(APPEND _log4cplus_mapped "${_lib}")
  endforeach()
  set_target_properties(log4cplus::log4cplus PROPERTIES INTERFACE_LINK_LIBRARIES "${_log4cplus_mapped}")
endif()
# The SSL flavour of paho's asynchronous client: the back-end link needs it, and
# two flavours in one process would clash on every symbol.
find_package(eclipse-paho-mqtt-c REQUIRED)
# The event-driven client under the local broker's client library and the
# test spy (its network thread wakes on the socket, not on a poll).
pkg_check_modules(MOSQUITTO REQUIRED IMPORTED_TARGET libmosquitto)
pkg_check_modules(CARES REQUIRED IMPORTED_TARGET libcares)
pkg_check_modules(AVFORMAT REQUIRED IMPORTED_TARGET libavformat libavcodec libavutil)
pkg_check_modules(UUID REQUIRED IMPORTED_TARGET uuid)
find_package(JPEG REQUIRED)
find_package(ZLIB REQUIRED)
# Headers only, from the dependency cache (scripts/install-deps.sh) or an
# installed libvalijson-dev.
set(_valijson_cache /var/cache/panel-deps/valijson-1.0+repack-2/usr/include)
if(CMAKE_CROSSCOMPILING)
  # The same headers for every target, from the dependency cache only: this
  # machine's /usr/include would bring its C library's headers into the build.
  find_path(VALIJSON_INCLUDE_DIR valijson/schema.hpp PATHS ${_valijson_cache}
    NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH REQUIRED)
else()
  find_path(VALIJSON_INCLUDE_DIR valijson/schema.hpp HINTS ${_valijson_cache} REQUIRED)
endif()
add_library(panel_valijson INTERFACE)
target_include_directories(panel_valijson SYSTEM INTERFACE ${VALIJSON_INCLUDE_DIR})
target_link_libraries(panel_valijson INTERFACE nlohmann_json::nlohmann_json)
if(PANEL_BUILD_TESTS)
  find_package(GTest REQUIRED)
endif()
