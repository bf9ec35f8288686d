#pragma once
// The helper's tool runs: argv only, through common/process.hpp, never a shell.
#include "common/result.hpp"

#include <string>
#include <string_view>
#include <vector>

namespace tarvex::vpn::linux_tunnel {

// Runs the tool; fails with "<argv joined>: <stderr or exit>" unless it exits with 0.
Status run_tool(const std::vector<std::string>& argv, std::string_view input = {});
// Runs the tool and answers only whether it exited with 0.
bool tool_ok(const std::vector<std::string>& argv, std::string_view input = {});
// Its standard output when it exited with 0, else nothing.
std::string tool_output(const std::vector<std::string>& argv);

// The full path of an executable on the helper's PATH, or empty.
std::string find_tool(const std::string& name);

std::string read_small_file(const std::string& path);          // empty when unreadable
bool write_small_file(const std::string& path, const std::string& text);

} // namespace tarvex::vpn::linux_tunnel
