# The soak: 200 connect/disconnect cycles on the simulated macOS and on Linux, with this
# process's descriptors, threads and memory after each cycle and nothing left at the end
# (root; network namespaces from tests/). Run: scripts/soak.sh [CYCLES], or the targets
# run_soak_sim_bench and run_soak_linux_bench; figures go to artifacts/soak_{sim,linux}.json.
if(TARGET tarvex_sim_harness)
  add_executable(soak_sim_bench ${CMAKE_CURRENT_LIST_DIR}/soak_sim_bench.cpp ${CMAKE_CURRENT_LIST_DIR}/soak.cpp)
  target_link_libraries(soak_sim_bench PRIVATE tarvex_sim_harness)
  target_compile_definitions(soak_sim_bench PRIVATE TARVEX_ARTIFACTS_DIR="${CMAKE_SOURCE_DIR}/artifacts")
  add_custom_target(run_soak_sim_bench COMMAND soak_sim_bench USES_TERMINAL)
endif()
if(TARGET tarvex_linux_machine)
  add_executable(soak_linux_bench ${CMAKE_CURRENT_LIST_DIR}/soak_linux_bench.cpp ${CMAKE_CURRENT_LIST_DIR}/soak.cpp)
  target_link_libraries(soak_linux_bench PRIVATE tarvex_linux_machine tarvex_commands_linux)
  target_compile_definitions(soak_linux_bench PRIVATE TARVEX_ARTIFACTS_DIR="${CMAKE_SOURCE_DIR}/artifacts")
  add_custom_target(run_soak_linux_bench COMMAND soak_linux_bench USES_TERMINAL)
endif()
