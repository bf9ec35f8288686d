# The Linux back end's pure parts: the helper's request grammar, the kill-switch rules,
# the resolver call arguments, the probes over a stand-in /sys/class/net.
if(TARGET tarvex_linux_helper_steps)
  include(${CMAKE_CURRENT_LIST_DIR}/tarvex_unit.cmake)
  tarvex_unit_test(vpn_linux_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/vpn_linux_test.cpp
    LIBS tarvex_linux_helper_steps)
endif()
