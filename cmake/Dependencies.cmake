# Outside libraries, all from Debian 12 packages (scripts/install-deps.sh).
find_package(Threads REQUIRED)
find_package(PkgConfig REQUIRED)
find_package(OpenSSL REQUIRED)
find_package(CURL REQUIRED)
find_package(nlohmann_json 3 REQUIRED)
find_package(log4cplus REQUIRED)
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
find_path(VALIJSON_INCLUDE_DIR valijson/schema.hpp
  HINTS /var/cache/panel-deps/valijson-1.0+repack-2/usr/include
  REQUIRED)
add_library(panel_valijson INTERFACE)
target_include_directories(panel_valijson SYSTEM INTERFACE ${VALIJSON_INCLUDE_DIR})
target_link_libraries(panel_valijson INTERFACE nlohmann_json::nlohmann_json)
if(PANEL_BUILD_TESTS)
  find_package(GTest REQUIRED)
endif()
