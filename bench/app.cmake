# Whole-process benchmark of the application against Chromium in app mode on the same page.
#   cmake --build <build> --target run_app_bench   (results in artifacts/app_bench.json)
if(TARGET tarvexvpn AND TARGET tarvex_webdriver)
  find_package(X11 REQUIRED)
  get_property(page_dir GLOBAL PROPERTY TARVEX_PAGE_DIR)
  add_executable(app_bench ${CMAKE_CURRENT_LIST_DIR}/app_bench.cpp)
  target_link_libraries(app_bench PRIVATE tarvex_webdriver X11::X11)
  add_custom_target(run_app_bench
    COMMAND xvfb-run -a -s "-screen 0 1280x800x24" dbus-run-session --
            $<TARGET_FILE:app_bench> $<TARGET_FILE:tarvexvpn> ${page_dir}
            ${CMAKE_CURRENT_LIST_DIR}/app_page_server.mjs ${CMAKE_SOURCE_DIR}/artifacts
    DEPENDS app_bench tarvexvpn
    USES_TERMINAL
    VERBATIM)
endif()
