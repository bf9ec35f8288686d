#pragma once
// What a soak measures of the process that runs the commands, cycle after cycle, and
// what it checks is left over after the last cycle. Shared by the simulated macOS and
// the Linux soak (bench/soak_*_bench.cpp).
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace tarvex::bench {

struct ProcessFigures {
    int fds = 0;
    int threads = 0;
    long rss_kib = 0;
    long heap_in_use_kib = 0; // what malloc has handed out and not got back
};
// service_port: the port of the test's service stand-in, which runs in this process too;
// its own connections are not the application's and are left out of the descriptors.
ProcessFigures own_figures(int service_port = 0);

// Every process of this PID namespace other than this one and its ancestors, as
// "pid comm args", sorted by command line (the pid left out of the comparison).
std::vector<std::string> other_processes();
// Network namespaces by name, and the entries of /tmp and /run (the isolation's own).
std::vector<std::string> namespaces_and_files();

struct SoakSetup {
    std::string name;
    int cycles = 200;
    int artifacts_dir = -1;
    int service_port = 0;
    // Paths under /tmp and /run the product keeps on purpose once it has run: reported
    // with their contents under "kept_on_purpose", not counted as left behind.
    std::vector<std::string> kept_on_purpose;
};

// Runs cycles of one connect and one disconnect (cycle(i) returns an error text or empty),
// samples own_figures() after each, and writes the summary (first, last, peaks, and
// whether fds and threads came back to their first value, RSS grew by at most
// rss_slack_kib and the heap in use by at most heap_slack_kib) to
// artifacts/<name>.json and standard output. Leftovers are compared by the caller's
// snapshot() before and after. Returns the exit status.
inline constexpr long rss_slack_kib = 2048;
inline constexpr long heap_slack_kib = 256;
int run_soak(const SoakSetup& setup, const std::function<std::string(int)>& cycle,
    const std::function<std::string()>& snapshot);

// What a soak needs before its isolation: root, the number of cycles (argv[1], default
// 200) and the artifacts folder, held open because the isolation hides the checkout's
// path. Nothing when the soak cannot run; exit_status then says how to end (0 after a
// SKIPPED line, 1 after an error).
//
// The program first starts itself again with glibc's per-thread caches off: otherwise
// every thread keeps a cache of freed blocks that malloc still counts as in use, and the
// heap figure climbs for a hundred cycles as those caches fill, with nothing leaked.
struct SoakStart {
    int cycles = 200;
    int artifacts_dir = -1;
};
std::optional<SoakStart> start_soak(const std::string& name, const std::string& artifacts, int argc, char** argv,
    int& exit_status);

} // namespace tarvex::bench
