include(${CMAKE_CURRENT_LIST_DIR}/tarvex_unit.cmake)
tarvex_unit_test(service_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/service_client_test.cpp ${CMAKE_CURRENT_LIST_DIR}/service_semver_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/service_token_store_test.cpp
  LIBS tarvex_service)
