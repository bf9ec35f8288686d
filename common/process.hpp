#pragma once
// Runs a program from an argv (never a shell string), feeds it standard input and
// captures both output streams. The program is looked up on PATH.
//
// run_process_async holds no thread while the program runs: the pipes are Asio
// descriptors and the exit is awaited through a pidfd on Linux, or by asking again on a
// short timer where there is none (macOS). run_process is the same run on a private loop.
#include "common/result.hpp"

#include <asio/awaitable.hpp>
#include <string>
#include <string_view>
#include <vector>

namespace tarvex {

struct ProcessOutput {
    int exit_code = -1;   // set when the program exited
    int term_signal = 0;  // set when a signal ended it
    std::string out;
    std::string err;
};

inline bool exited_ok(const ProcessOutput& p) { return p.term_signal == 0 && p.exit_code == 0; }

// Fails only when the program cannot be started; the text is the system's description.
Result<ProcessOutput> run_process(const std::vector<std::string>& argv, std::string_view input = {});
asio::awaitable<Result<ProcessOutput>> run_process_async(std::vector<std::string> argv, std::string input = {});

// "exit status: 1" or "signal: 9 (SIGKILL)".
std::string describe_exit(const ProcessOutput& p);

} // namespace tarvex
