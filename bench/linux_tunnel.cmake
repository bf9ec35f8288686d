# connect_vpn to a finished handshake on Linux: the real helper, WireGuard peer in a
# namespace, the application's side as "nobody" (root; network namespaces from tests/).
# Run: cmake --build <dir> --target run_linux_tunnel_bench; figures go to
# artifacts/linux_tunnel_bench.json.
if(TARGET tarvex_linux_machine)
  add_executable(linux_tunnel_bench ${CMAKE_CURRENT_LIST_DIR}/linux_tunnel_bench.cpp)
  target_link_libraries(linux_tunnel_bench PRIVATE tarvex_linux_machine)
  target_compile_definitions(linux_tunnel_bench PRIVATE TARVEX_ARTIFACTS_DIR="${CMAKE_SOURCE_DIR}/artifacts")
  add_custom_target(run_linux_tunnel_bench COMMAND linux_tunnel_bench USES_TERMINAL)
endif()
