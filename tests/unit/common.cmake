include(${CMAKE_CURRENT_LIST_DIR}/tarvex_unit.cmake)
tarvex_unit_test(common_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/base64_test.cpp ${CMAKE_CURRENT_LIST_DIR}/text_test.cpp ${CMAKE_CURRENT_LIST_DIR}/process_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/program_path_test.cpp
  LIBS tarvex_common)
tarvex_unit_test(dispatcher_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/dispatcher_test.cpp
  LIBS tarvex_commands)
