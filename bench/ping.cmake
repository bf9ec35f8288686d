# 200 concurrent latency probes against a peer that never answers: they should all end
# together after one 3 s deadline. Run by hand: build/bench/ping_bench [artifacts dir].
if(TARGET tarvex_test_service)
  add_executable(ping_bench ${CMAKE_CURRENT_LIST_DIR}/ping_bench.cpp)
  target_link_libraries(ping_bench PRIVATE tarvex_commands tarvex_test_service)
  target_compile_definitions(ping_bench PRIVATE TARVEX_ARTIFACTS_DIR="${CMAKE_SOURCE_DIR}/artifacts")
endif()

# 200 probes of host names whose resolver answers after 5 s, beside probes of an IP literal:
# all names "unreachable" within 3.1 s, literals answered at once. Needs root (it makes its
# own mount and network namespace): build/bench/name_probe_bench [artifacts dir].
if(TARGET tarvex_test_service)
  add_executable(name_probe_bench ${CMAKE_CURRENT_LIST_DIR}/name_probe_bench.cpp)
  target_link_libraries(name_probe_bench PRIVATE tarvex_commands tarvex_test_service)
  target_compile_definitions(name_probe_bench PRIVATE TARVEX_ARTIFACTS_DIR="${CMAKE_SOURCE_DIR}/artifacts")
endif()
