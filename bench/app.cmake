# Desktop benchmarks of the application beside the floor (web_floor: a bare WebKitGTK window)
# and Chromium in app mode on the same page, each run under its own Xvfb and session bus:
#   cmake --build <build> --target run_app_bench    first paint, idle memory, bridge round trip
#   cmake --build <build> --target run_idle_bench   idle CPU per screen and while hidden
# Results in artifacts/ of the checkout (app_bench.json, idle_bench.json); a figure that
# cannot be measured fails the run.
if(TARGET tarvexvpn AND TARGET tarvex_webdriver)
  find_package(X11 REQUIRED)
  if(NOT X11_Xdamage_FOUND OR NOT X11_Xfixes_FOUND)
    message(FATAL_ERROR "the desktop benchmarks need libxdamage-dev and libxfixes-dev (scripts/packages/tests.txt)")
  endif()
  get_property(page_dir GLOBAL PROPERTY TARVEX_PAGE_DIR)
  set(bench_artifacts ${CMAKE_SOURCE_DIR}/artifacts)
  set(bench_xvfb xvfb-run -a -s "-screen 0 1280x800x24" dbus-run-session --)

  find_package(PkgConfig REQUIRED)
  pkg_check_modules(BENCH_WEBKIT REQUIRED IMPORTED_TARGET gtk+-3.0 webkit2gtk-4.1)
  add_executable(web_floor ${CMAKE_CURRENT_LIST_DIR}/web_floor.cpp)
  target_link_libraries(web_floor PRIVATE PkgConfig::BENCH_WEBKIT)

  add_library(tarvex_desktop_measure STATIC ${CMAKE_CURRENT_LIST_DIR}/desktop_measure.cpp ${CMAKE_CURRENT_LIST_DIR}/bench_report.cpp)
  target_link_libraries(tarvex_desktop_measure PUBLIC tarvex_webdriver X11::X11 X11::Xdamage X11::Xfixes nlohmann_json::nlohmann_json)

  add_executable(app_bench ${CMAKE_CURRENT_LIST_DIR}/app_bench.cpp)
  target_link_libraries(app_bench PRIVATE tarvex_desktop_measure)
  add_executable(idle_bench ${CMAKE_CURRENT_LIST_DIR}/idle_bench.cpp)
  target_link_libraries(idle_bench PRIVATE tarvex_desktop_measure tarvex_common)

  if(TARVEX_AUTOMATION)
    set(bench_automation 1)
  else()
    set(bench_automation 0)
  endif()
  add_custom_target(run_app_bench
    COMMAND ${bench_xvfb} $<TARGET_FILE:app_bench> $<TARGET_FILE:tarvexvpn> $<TARGET_FILE:web_floor> ${page_dir}
            ${CMAKE_CURRENT_LIST_DIR}/app_page_server.mjs ${bench_artifacts} ${bench_automation}
    DEPENDS app_bench web_floor tarvexvpn
    USES_TERMINAL
    VERBATIM)
  add_custom_target(run_idle_bench
    COMMAND ${bench_xvfb} $<TARGET_FILE:idle_bench> $<TARGET_FILE:tarvexvpn> $<TARGET_FILE:web_floor> ${page_dir} ${bench_artifacts}
    DEPENDS idle_bench web_floor tarvexvpn
    USES_TERMINAL
    VERBATIM)
endif()
