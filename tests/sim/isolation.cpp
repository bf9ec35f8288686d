#include "tests/sim/isolation.hpp"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sched.h>
#include <string>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <sys/wait.h>
#include <unistd.h>

namespace tarvex::sim {

namespace {

constexpr long tmpfs_magic = 0x01021994;
constexpr char source_mount[] = "/run/tarvex-sim-source";
pid_t isolated_child = -1;

void kill_isolated_child(int)
{
    if (isolated_child > 0)
        kill(isolated_child, SIGKILL);
}

[[noreturn]] void die(const char* what)
{
    std::fprintf(stderr, "sim isolation: %s: %s\n", what, std::strerror(errno));
    _exit(125);
}

void mount_tmpfs(const char* path, const char* mode)
{
    std::string options = std::string("mode=") + mode;
    if (mount("tmpfs", path, "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0)
        die(path);
}

int exit_status(int wait_status)
{
    if (WIFEXITED(wait_status))
        return WEXITSTATUS(wait_status);
    return 128 + WTERMSIG(wait_status);
}

// PID 1 of the new namespace: mounts, runs body in a child, reaps everything.
[[noreturn]] void namespace_init(const std::function<int()>& body)
{
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        die("making / private");
    if (mount("proc", "/proc", "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC, nullptr) != 0)
        die("/proc");
    // Held open across the mounts below, which may hide the checkout itself.
    int source = open(TARVEX_SIM_DIR, O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (source < 0)
        die(TARVEX_SIM_DIR);
    mount_tmpfs("/run", "0755");
    if (mkdir(source_mount, 0755) != 0)
        die(source_mount);
    std::string source_path = "/proc/self/fd/" + std::to_string(source);
    if (mount(source_path.c_str(), source_mount, nullptr, MS_BIND, nullptr) != 0
        || mount(nullptr, source_mount, nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr) != 0)
        die(source_mount);
    close(source);
    mount_tmpfs("/tmp", "1777");
    mount_tmpfs("/etc/sudoers.d", "0755");
    setenv("TARVEX_SIM_ISOLATED", "1", 1);

    std::fflush(nullptr);
    pid_t tests = fork();
    if (tests < 0)
        die("fork");
    if (tests == 0)
        std::exit(body());
    for (;;) {
        int status = 0;
        pid_t done = wait(&status);
        if (done == tests)
            _exit(exit_status(status));
        if (done < 0 && errno != EINTR)
            _exit(125);
    }
}

} // namespace

bool isolated()
{
    const char* flag = std::getenv("TARVEX_SIM_ISOLATED");
    if (!flag || std::string(flag) != "1" || getpid() == 1)
        return false;
    for (const char* path : {"/run", "/tmp", "/etc/sudoers.d"}) {
        struct statfs fs {};
        if (statfs(path, &fs) != 0 || fs.f_type != tmpfs_magic)
            return false;
    }
    return true;
}

std::string sim_source()
{
    return isolated() ? source_mount : TARVEX_SIM_DIR;
}

int run_isolated(const std::function<int()>& body)
{
    if (geteuid() != 0) {
        std::fprintf(stderr, "sim isolation: the simulated macOS needs root (network namespaces)\n");
        return 1;
    }
    struct stat host_net {};
    if (stat("/proc/self/ns/net", &host_net) != 0)
        die("/proc/self/ns/net");
    setenv("TARVEX_SIM_HOST_NETNS", std::to_string(host_net.st_ino).c_str(), 1);

    if (unshare(CLONE_NEWNS | CLONE_NEWPID) != 0)
        die("unshare");
    std::fflush(nullptr);
    isolated_child = fork();
    if (isolated_child < 0)
        die("fork");
    if (isolated_child == 0)
        namespace_init(body);

    std::signal(SIGTERM, kill_isolated_child);
    std::signal(SIGINT, kill_isolated_child);
    std::signal(SIGHUP, kill_isolated_child);
    int status = 0;
    while (waitpid(isolated_child, &status, 0) < 0)
        if (errno != EINTR)
            die("waitpid");
    return exit_status(status);
}

} // namespace tarvex::sim
