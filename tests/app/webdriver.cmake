# The small WebDriver client; also built for the demo's run without a display.
add_library(tarvex_webdriver STATIC ${CMAKE_CURRENT_LIST_DIR}/webdriver.cpp)
target_link_libraries(tarvex_webdriver PUBLIC tarvex_common nlohmann_json::nlohmann_json CURL::libcurl)
