# The application: start-up, tray, page-facing facilities and the embedded page.
# Included from app/CMakeLists.txt.
find_package(ZLIB REQUIRED)

option(TARVEX_DEMO "Demo build: trusts TARVEX_DEMO_CA_FILE and refuses to set up a tunnel" OFF)
# scripts/demo.sh runs the demo build inside network and mount namespaces of its own, where
# HELPER_DIR holds the helper: there connecting changes nothing of the machine.
option(TARVEX_DEMO_TUNNEL "Demo build for scripts/demo.sh: connects through the helper in HELPER_DIR" OFF)
set(TARVEX_DEMO_CA_FILE "" CACHE FILEPATH "CA certificate of the demo service (demo builds only)")
# Test builds that drive the real tunnel against a loopback service trust its CA this way;
# the shipped program leaves it empty and trusts the system store.
set(TARVEX_SERVICE_CA_FILE "" CACHE FILEPATH "CA certificate of a test service (test builds only; empty: none)")
if(TARVEX_DEMO AND TARVEX_DEMO_TUNNEL)
  set(TARVEX_DEMO_BOOL false)
elseif(TARVEX_DEMO)
  set(TARVEX_DEMO_BOOL true)
else()
  set(TARVEX_DEMO_BOOL false)
  set(TARVEX_DEMO_CA_FILE "${TARVEX_SERVICE_CA_FILE}")
endif()
configure_file(config/demo_config.hpp.in ${CMAKE_BINARY_DIR}/generated/app/config/demo_config.hpp @ONLY)

# --- packing the page ------------------------------------------------------------------
add_library(tarvex_page_pack STATIC config/page_pack.cpp config/embedded_page.cpp)
target_link_libraries(tarvex_page_pack PUBLIC tarvex_common nlohmann_json::nlohmann_json ZLIB::ZLIB)

add_executable(embed_page config/embed_page_tool.cpp)
target_link_libraries(embed_page PRIVATE tarvex_page_pack)

# The page is built from ui/ into this build tree (so each tree carries its own service
# origin) whenever ui/node_modules exists; otherwise an existing ui/dist is embedded as it
# is, and without either the application embeds its own small page.
set(TARVEX_UI_DIR ${CMAKE_SOURCE_DIR}/ui)
set(page_stamp_inputs "")
if(EXISTS ${TARVEX_UI_DIR}/node_modules AND EXISTS ${TARVEX_UI_DIR}/package.json)
  find_program(NPM npm REQUIRED)
  set(TARVEX_PAGE_DIR ${CMAKE_BINARY_DIR}/page)
  file(GLOB_RECURSE ui_sources CONFIGURE_DEPENDS ${TARVEX_UI_DIR}/src/* ${TARVEX_UI_DIR}/public/*)
  add_custom_command(
    OUTPUT ${TARVEX_PAGE_DIR}/index.html
    COMMAND ${CMAKE_COMMAND} -E env VITE_SERVICE_ORIGIN=${SERVICE_ORIGIN}
      ${NPM} run build -- --outDir ${TARVEX_PAGE_DIR} --emptyOutDir
    WORKING_DIRECTORY ${TARVEX_UI_DIR}
    DEPENDS ${ui_sources} ${TARVEX_UI_DIR}/package.json ${TARVEX_UI_DIR}/index.html ${TARVEX_UI_DIR}/vite.config.ts
    COMMENT "Building the page (npm run build)"
    VERBATIM)
  set(page_stamp_inputs ${TARVEX_PAGE_DIR}/index.html)
  message(STATUS "Embedded page: built from ${TARVEX_UI_DIR} by npm into ${TARVEX_PAGE_DIR}")
elseif(EXISTS ${TARVEX_UI_DIR}/dist/index.html)
  set(TARVEX_PAGE_DIR ${TARVEX_UI_DIR}/dist)
  file(GLOB_RECURSE page_stamp_inputs CONFIGURE_DEPENDS ${TARVEX_PAGE_DIR}/*)
  message(STATUS "Embedded page: ${TARVEX_PAGE_DIR}")
else()
  set(TARVEX_PAGE_DIR ${CMAKE_CURRENT_SOURCE_DIR}/config/placeholder)
  file(GLOB_RECURSE page_stamp_inputs CONFIGURE_DEPENDS ${TARVEX_PAGE_DIR}/*)
  message(STATUS "Embedded page: placeholder (no ui/dist and no ui/node_modules)")
endif()

# The page alone, so scripts can build it as a step of its own.
add_custom_target(page DEPENDS ${page_stamp_inputs})

# The benchmark serves the same page to its reference browser.
set_property(GLOBAL PROPERTY TARVEX_PAGE_DIR ${TARVEX_PAGE_DIR})

set(page_table ${CMAKE_BINARY_DIR}/generated/app/config/embedded_page_files.cpp)
add_custom_command(
  OUTPUT ${page_table}
  COMMAND embed_page ${TARVEX_PAGE_DIR} ${page_table}
  DEPENDS embed_page ${page_stamp_inputs}
  COMMENT "Embedding the page from ${TARVEX_PAGE_DIR}"
  VERBATIM)
add_library(tarvex_page STATIC ${page_table})
target_link_libraries(tarvex_page PUBLIC tarvex_page_pack)

# --- the window icon, compiled in as raw pixels ---------------------------------------------
set(icon_rgba ${CMAKE_SOURCE_DIR}/icons/32x32.rgba)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${icon_rgba})
file(READ ${icon_rgba} icon_hex HEX)
string(LENGTH "${icon_hex}" icon_hex_length)
if(NOT icon_hex_length EQUAL 8192)
  message(FATAL_ERROR "icons/32x32.rgba must hold 32 x 32 RGBA pixels (4096 bytes)")
endif()
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," icon_bytes "${icon_hex}")
file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/generated/app/config/window_icon.cpp CONTENT
"// Generated from icons/32x32.rgba; do not edit.
#include \"app/config/window_icon.hpp\"

namespace tarvex::config {

namespace {
const std::uint8_t pixels[4096] = {${icon_bytes}};
} // namespace

std::span<const std::uint8_t> window_icon_rgba() { return pixels; }

} // namespace tarvex::config
")

# --- the application, written against shell/shell.hpp only ---------------------------------
add_library(tarvex_app STATIC
  call_router.cpp
  config/app_config.cpp
  facilities.cpp
  lifecycle.cpp
  tray/tray.cpp
  ${CMAKE_BINARY_DIR}/generated/app/config/window_icon.cpp)
target_link_libraries(tarvex_app PUBLIC tarvex_commands tarvex_updater tarvex_common nlohmann_json::nlohmann_json asio)

if(TARVEX_BUILD_APP)
  add_executable(tarvexvpn main.cpp run.cpp)
  target_link_libraries(tarvexvpn PRIVATE tarvex_app tarvex_page tarvex_shell)
  set_target_properties(tarvexvpn PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
endif()
