include(${CMAKE_CURRENT_LIST_DIR}/tarvex_unit.cmake)
tarvex_unit_test(vpn_config_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/vpn_config_test.cpp
  LIBS tarvex_vpn)
tarvex_unit_test(vpn_macos_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/vpn_scripts_test.cpp ${CMAKE_CURRENT_LIST_DIR}/vpn_privileged_test.cpp ${CMAKE_CURRENT_LIST_DIR}/vpn_probes_test.cpp ${CMAKE_CURRENT_LIST_DIR}/vpn_teardown_test.cpp ${CMAKE_CURRENT_LIST_DIR}/vpn_commands_test.cpp
  LIBS tarvex_vpn_macos)
