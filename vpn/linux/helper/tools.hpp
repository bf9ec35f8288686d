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

// Starts a daemon from an argv in a session of its own, standard streams on /dev/null,
// and does not wait for it: its process id.
Result<int> start_detached(const std::vector<std::string>& argv);
// Whether that process has not ended yet.
bool still_running(int pid);

// Whether something accepts connections on the stream socket at path.
bool unix_socket_answers(const char* path);

// The full path of an executable on the helper's PATH, or empty.
std::string find_tool(const std::string& name);

std::string read_small_file(const std::string& path);          // empty when unreadable
bool write_small_file(const std::string& path, const std::string& text);

} // namespace tarvex::vpn::linux_tunnel
