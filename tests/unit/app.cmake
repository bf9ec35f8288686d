# The application's handlers, facilities and embedded page table.
if(TARGET tarvex_app)
  include(${CMAKE_CURRENT_LIST_DIR}/tarvex_unit.cmake)
  tarvex_unit_test(app_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/app_tray_test.cpp ${CMAKE_CURRENT_LIST_DIR}/app_facilities_test.cpp
            ${CMAKE_CURRENT_LIST_DIR}/app_page_test.cpp
    LIBS tarvex_app tarvex_page)
endif()
