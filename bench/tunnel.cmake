# Tunnel benchmarks on the simulated macOS (root; network namespaces from tests/sim).
# Run: cmake --build <dir> --target run_tunnel_bench; figures go to artifacts/tunnel_bench.json.
if(TARGET tarvex_sim_harness)
  add_executable(tunnel_bench ${CMAKE_CURRENT_LIST_DIR}/tunnel_bench.cpp)
  target_link_libraries(tunnel_bench PRIVATE tarvex_sim_harness)
  target_compile_definitions(tunnel_bench PRIVATE TARVEX_ARTIFACTS_DIR="${CMAKE_SOURCE_DIR}/artifacts")
  add_custom_target(run_tunnel_bench COMMAND tunnel_bench USES_TERMINAL)
endif()
