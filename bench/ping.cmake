# 200 concurrent latency probes against a peer that never answers: they should all end
# together after one 3 s deadline. Run by hand: build/bench/ping_bench [artifacts dir].
if(TARGET tarvex_test_service)
  add_executable(ping_bench ${CMAKE_CURRENT_LIST_DIR}/ping_bench.cpp)
  target_link_libraries(ping_bench PRIVATE tarvex_commands tarvex_test_service)
  target_compile_definitions(ping_bench PRIVATE TARVEX_ARTIFACTS_DIR="${CMAKE_SOURCE_DIR}/artifacts")
endif()
