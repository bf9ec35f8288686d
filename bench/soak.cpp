/*
 * Measures this process and the machine around it for the soak benchmarks: descriptors, threads
 * and resident memory from /proc, malloc's bytes in use from mallinfo2, and sorted lists of other
 * processes and of entries under /run/netns, /tmp and /run. run_soak takes those lists and the
 * caller's snapshot before the first cycle and after the last, samples own_figures after every
 * cycle, and prints a JSON summary that it also writes through the artifacts descriptor.
 * start_soak has to run first, since it restarts the program with glibc's per-thread caches off,
 * requires root and opens that descriptor.
 */
#include "bench/soak.hpp"

#include <algorithm>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <malloc.h>
#include <sstream>
#include <unistd.h>

namespace tarvex::bench {

namespace {

namespace fs = std::filesystem;

std::string read_all(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Finds "\nName:" and parses the number after the colon, with stol skipping the tab. For example,
// "…\nThreads:\t5\n" with name "Threads" starts at at + 9 and gives 5. The result is -1 when the
// field is absent.
long status_field(const std::string& status, const std::string& name)
{
    auto at = status.find("\n" + name + ":");
    return at == std::string::npos ? -1 : std::stol(status.substr(at + name.size() + 2));
}

// The comm field is in parentheses and may itself contain spaces or ')', so parsing starts after
// the last ')'. State and ppid follow it. An unreadable stat gives 0, which ends the ancestor walk
// in other_processes.
int parent_of(int pid)
{
    std::string stat = read_all("/proc/" + std::to_string(pid) + "/stat");
    auto close = stat.rfind(')');
    if (close == std::string::npos)
        return 0;
    std::istringstream rest(stat.substr(close + 2));
    std::string state;
    int ppid = 0;
    rest >> state >> ppid;
    return ppid;
}

// A missing or unreadable folder yields an empty list because of the error_code. The sort makes
// before and after lists comparable with ==.
std::vector<std::string> entries(const fs::path& dir)
{
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dir, ec))
        names.push_back(e.path().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Socket inodes of TCP connections with this local port (IPv4 and IPv6).
std::vector<std::string> sockets_on_port(int port)
{
    std::vector<std::string> inodes;
    for (const char* table : {"/proc/self/net/tcp", "/proc/self/net/tcp6"}) {
        std::istringstream in(read_all(table));
        std::string line;
        std::getline(in, line); // the heading
        while (std::getline(in, line)) {
            std::istringstream fields(line);
            std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
            // The tenth column is the inode. The local address ends in ":PORT" in hex.
            fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode;
            auto colon = local.rfind(':');
            // Port 443, for example, appears as "01BB". Both the service's listener and its
            // accepted connections have the service port as their local port.
            if (colon != std::string::npos && std::stoi(local.substr(colon + 1), nullptr, 16) == port)
                inodes.push_back("socket:[" + inode + "]");
        }
    }
    return inodes;
}

// A descriptor counts unless it points at one of those sockets. A failed read_symlink gives an
// empty target, which is counted.
int application_fds(int service_port)
{
    auto theirs = service_port > 0 ? sockets_on_port(service_port) : std::vector<std::string>{};
    int count = 0;
    for (const auto& fd : entries("/proc/self/fd")) {
        std::error_code ec;
        auto target = fs::read_symlink(fd, ec).string();
        if (std::find(theirs.begin(), theirs.end(), target) == theirs.end())
            ++count;
    }
    return count;
}

// "path: entry, entry" for a folder (its entries by name), or the path alone.
std::string with_contents(const std::string& path)
{
    std::string text = path;
    std::error_code ec;
    if (!fs::is_directory(path, ec))
        return text;
    text += ":";
    for (const auto& e : entries(path))
        text += " " + fs::path(e).filename().string();
    return text;
}

} // namespace

ProcessFigures own_figures(int service_port)
{
    ProcessFigures f;
    f.fds = application_fds(service_port);
    std::string status = read_all("/proc/self/status");
    f.threads = static_cast<int>(status_field(status, "Threads"));
    f.rss_kib = status_field(status, "VmRSS");
    // uordblks is in bytes, so dividing by 1024 gives KiB.
    f.heap_in_use_kib = static_cast<long>(mallinfo2().uordblks / 1024);
    return f;
}

// Kernel threads have an empty cmdline and are skipped. Non-numeric /proc entries parse to 0 and
// are skipped too. Only command lines are kept, so pids never enter the comparison.
std::vector<std::string> other_processes()
{
    std::vector<int> ours;
    // Walks from this process up through its parents until parent_of returns 0.
    for (int p = ::getpid(); p > 0; p = parent_of(p))
        ours.push_back(p);
    std::vector<std::string> found;
    for (const auto& path : entries("/proc")) {
        int pid = std::atoi(fs::path(path).filename().c_str());
        if (pid <= 0 || std::find(ours.begin(), ours.end(), pid) != ours.end())
            continue;
        std::string cmdline = read_all(path + "/cmdline");
        std::replace(cmdline.begin(), cmdline.end(), '\0', ' ');
        if (!cmdline.empty())
            found.push_back(cmdline);
    }
    std::sort(found.begin(), found.end());
    return found;
}

std::vector<std::string> namespaces_and_files()
{
    std::vector<std::string> all;
    for (const char* dir : {"/run/netns", "/tmp", "/run"})
        for (auto& e : entries(dir))
            all.push_back(std::move(e));
    return all;
}

int run_soak(const SoakSetup& setup, const std::function<std::string(int)>& cycle,
    const std::function<std::string()>& snapshot)
{
    const std::string& name = setup.name;
    const int cycles = setup.cycles;
    const std::string before = snapshot();
    const auto processes_before = other_processes();
    const auto files_before = namespaces_and_files();
    std::vector<ProcessFigures> samples;
    int failed = 0;
    std::string first_error;
    for (int i = 0; i < cycles; ++i) {
        // Every failing cycle is counted, but only the first error is kept, numbered from 1.
        if (auto error = cycle(i); !error.empty()) {
            if (failed++ == 0)
                first_error = "cycle " + std::to_string(i + 1) + ": " + error;
        }
        // The sample is taken even after a failed cycle, so samples always holds one entry per
        // cycle.
        samples.push_back(own_figures(setup.service_port));
        // Progress goes to standard error after cycles 20, 40, 60, and so on.
        if ((i + 1) % 20 == 0)
            std::cerr << name << ": " << i + 1 << " cycles, fds " << samples.back().fds << ", threads "
                      << samples.back().threads << ", RSS " << samples.back().rss_kib << " KiB, heap in use "
                      << samples.back().heap_in_use_kib << " KiB\n";
    }
    const std::string after = snapshot();
    const auto processes_after = other_processes();
    auto files_after = namespaces_and_files();
    std::vector<std::string> kept;
    // A kept path is excused only if it was absent before and present after. Erasing it from
    // files_after lets the equality check pass. A path that already existed stays in both lists.
    for (const auto& path : setup.kept_on_purpose) {
        bool new_here = std::find(files_before.begin(), files_before.end(), path) == files_before.end();
        auto at = std::find(files_after.begin(), files_after.end(), path);
        if (new_here && at != files_after.end()) {
            kept.push_back(with_contents(path));
            files_after.erase(at);
        }
    }

    auto figures = [](const ProcessFigures& f) { return nlohmann::json{{"fds", f.fds}, {"threads", f.threads}, {"rss_kib", f.rss_kib},
        {"heap_in_use_kib", f.heap_in_use_kib}}; };
    // Peaks start from zero.
    ProcessFigures peak;
    for (const auto& s : samples) {
        peak.fds = std::max(peak.fds, s.fds);
        peak.threads = std::max(peak.threads, s.threads);
        peak.rss_kib = std::max(peak.rss_kib, s.rss_kib);
        peak.heap_in_use_kib = std::max(peak.heap_in_use_kib, s.heap_in_use_kib);
    }
    // This needs setup.cycles of at least one, and start_soak never gives fewer.
    const auto& first = samples.front();
    const auto& last = samples.back();
    // Descriptors and threads must match exactly, while RSS and heap may grow within slack. For
    // example, RSS going from 20000 to 22048 KiB is still flat, but 22049 is not. Peaks in between
    // do not matter.
    bool flat = first.fds == last.fds && first.threads == last.threads && last.rss_kib - first.rss_kib <= rss_slack_kib
        && last.heap_in_use_kib - first.heap_in_use_kib <= heap_slack_kib;
    bool nothing_left = before == after && processes_before == processes_after && files_before == files_after;
    nlohmann::json out{{"cycles", cycles}, {"failed_cycles", failed}, {"first_error", first_error},
        {"after_first_cycle", figures(first)}, {"after_last_cycle", figures(last)}, {"peak", figures(peak)},
        {"rss_growth_kib", last.rss_kib - first.rss_kib},
        {"heap_in_use_growth_kib", last.heap_in_use_kib - first.heap_in_use_kib}, {"rss_slack_kib", rss_slack_kib},
        {"heap_slack_kib", heap_slack_kib}, {"flat", flat}, {"kept_on_purpose", kept},
        {"network_state_as_before", before == after}, {"processes_as_before", processes_before == processes_after},
        {"namespaces_and_files_as_before", files_before == files_after}, {"nothing_left", nothing_left}};
    // The full before and after lists are written only when something differs.
    if (!nothing_left)
        out["left"] = {{"network_before", before}, {"network_after", after}, {"processes_before", processes_before},
            {"processes_after", processes_after}, {"files_before", files_before}, {"files_after", files_after}};
    std::string text = out.dump(2) + "\n";
    std::cout << text;
    // The file is opened relative to the descriptor from start_soak, because the isolation hides
    // the checkout's path.
    int fd = ::openat(setup.artifacts_dir, (name + ".json").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0 || ::write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size()))
        std::cerr << name << ": cannot write " << name << ".json into artifacts/\n";
    if (fd >= 0)
        ::close(fd);
    return failed == 0 && flat && nothing_left ? 0 : 1;
}

std::optional<SoakStart> start_soak(const std::string& name, const std::string& artifacts, int argc, char** argv,
    int& exit_status)
{
    exit_status = 0;
    // The restarted image sees the variable set and goes on without restarting again. If execv
    // returns, the restart failed and the run continues with the caches on. Any existing
    // GLIBC_TUNABLES value, whatever it holds, skips the restart.
    if (!std::getenv("GLIBC_TUNABLES")) {
        ::setenv("GLIBC_TUNABLES", "glibc.malloc.tcache_count=0", 1);
        ::execv("/proc/self/exe", argv);
        std::cerr << name << ": cannot start again without the per-thread caches; the heap figure counts them\n";
    }
    if (::geteuid() != 0) {
        std::cout << "SKIPPED: the soak needs root (network namespaces)\n";
        return std::nullopt;
    }
    SoakStart start;
    // A non-numeric argument parses to 0 and is raised to 1.
    if (argc > 1)
        start.cycles = std::max(1, std::atoi(argv[1]));
    std::error_code ec;
    std::filesystem::create_directories(artifacts, ec);
    // An error from create_directories is ignored, because this open fails anyway unless the path
    // is a directory.
    start.artifacts_dir = ::open(artifacts.c_str(), O_DIRECTORY | O_CLOEXEC);
    if (start.artifacts_dir < 0) {
        std::cerr << name << ": cannot open " << artifacts << "\n";
        exit_status = 1;
        return std::nullopt;
    }
    return start;
}

} // namespace tarvex::bench
