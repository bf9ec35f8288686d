/*
 * Wraps the process runs and small file access the helper needs. run_tool, tool_ok and tool_output
 * differ only in what they report from run_process. start_detached, still_running and
 * unix_socket_answers let a caller start a daemon and poll until it serves. find_tool searches the
 * PATH that main sets.
 */
#include "vpn/linux/helper/tools.hpp"

#include "common/process.hpp"
#include "common/text.hpp"

#include <cstdlib>
#include <fstream>
#include <cstring>
#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <sstream>

namespace tarvex::vpn::linux_tunnel {

Status run_tool(const std::vector<std::string>& argv, std::string_view input)
{
    // The joined argv prefixes every failure, so {"nft","-f","-"} fails as "nft -f -: <reason>".
    std::string shown;
    for (const auto& a : argv)
        shown += (shown.empty() ? "" : " ") + a;
    auto run = run_process(argv, input);
    if (!run)
        return fail(shown + ": " + run.error());
    if (exited_ok(*run))
        return {};
    // The trimmed standard error is used when there is any; the exit description is used only when
    // the tool wrote nothing there.
    std::string err = lossy_trimmed(run->err);
    return fail(shown + ": " + (err.empty() ? describe_exit(*run) : err));
}

bool tool_ok(const std::vector<std::string>& argv, std::string_view input)
{
    auto run = run_process(argv, input);
    return run && exited_ok(*run);
}

std::string tool_output(const std::vector<std::string>& argv)
{
    auto run = run_process(argv);
    if (!run || !exited_ok(*run))
        return {};
    return run->out;
}

Result<int> start_detached(const std::vector<std::string>& argv)
{
    std::vector<char*> args;
    for (const auto& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Each standard stream is opened on /dev/null, stdin read-only, so the daemon holds none of
    // the helper's descriptors 0 to 2.
    for (int fd : {0, 1, 2})
        posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none;
    sigemptyset(&none);
    // The child starts with no signal blocked, whatever the helper's mask. SETSID gives it a
    // session of its own.
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK);
    pid_t pid = 0;
    // posix_spawnp searches PATH for args[0], and the child inherits the helper's environment as
    // main reduced it.
    int rc = posix_spawnp(&pid, args[0], &actions, &attr, args.data(), environ);
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0)
        return fail(argv[0] + ": " + std::strerror(rc));
    return pid;
}

bool still_running(int pid)
{
    int status = 0;
    // WNOHANG returns 0 while the child has not changed state. Once it has exited, waitpid reaps
    // it and returns its pid, and later calls return -1; both read as not running.
    return ::waitpid(pid, &status, WNOHANG) == 0;
}

bool unix_socket_answers(const char* path)
{
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // At most sizeof-1 bytes are copied into the zeroed struct, so the path stays terminated; a
    // longer path is cut.
    std::strncpy(address.sun_path, path, sizeof address.sun_path - 1);
    bool answered = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return answered;
}

std::string find_tool(const std::string& name)
{
    const char* path = std::getenv("PATH");
    std::string_view dirs = path ? path : "";
    while (!dirs.empty()) {
        auto colon = dirs.find(':');
        std::string dir(dirs.substr(0, colon));
        // The last entry has no colon, so it consumes the rest. Empty entries, from "::" or a
        // leading colon, are skipped by the check below.
        dirs.remove_prefix(colon == std::string_view::npos ? dirs.size() : colon + 1);
        std::string candidate = dir + "/" + name;
        if (!dir.empty() && ::access(candidate.c_str(), X_OK) == 0)
            return candidate;
    }
    return {};
}

std::string read_small_file(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    // A file that cannot be opened inserts nothing, so the result is empty.
    text << in.rdbuf();
    return text.str();
}

bool write_small_file(const std::string& path, const std::string& text)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    // True only when the open, the write and the flush all left the stream good.
    return static_cast<bool>(out.flush());
}

} // namespace tarvex::vpn::linux_tunnel
