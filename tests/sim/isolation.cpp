/*
 * Runs a test body inside new mount and PID namespaces whose /run, /tmp and /etc/sudoers.d are
 * private tmpfs mounts. run_isolated unshares and forks a child that becomes PID 1 there. That PID
 * 1 (namespace_init) builds the mounts, forks the body and reaps every process until the body
 * ends. The parent only waits, and turns SIGTERM, SIGINT and SIGHUP into a SIGKILL of that PID 1.
 * isolated() and sim_source() let code inside tell whether it runs under this setup and where the
 * read-only source copy is mounted.
 */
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
#include <filesystem>
#include <utility>
#include <vector>

namespace tarvex::sim {

namespace {

// Compared with the f_type that statfs reports in isolated(), to confirm each private path really
// is a tmpfs mount.
constexpr long tmpfs_magic = 0x01021994;
constexpr char source_mount[] = "/run/tarvex-sim-source";
constexpr char suid_dir[] = "/run/tarvex-sim-suid";
constexpr char accounts_dir[] = "/run/tarvex-sim-accounts";
pid_t isolated_child = -1;

void kill_isolated_child(int)
{
    // The guard keeps a signal that arrives before the fork, or a failed fork, from calling kill
    // with -1 or 0, which would target whole process groups.
    if (isolated_child > 0)
        kill(isolated_child, SIGKILL);
}

[[noreturn]] void die(const char* what)
{
    std::fprintf(stderr, "sim isolation: %s: %s\n", what, std::strerror(errno));
    // Exits with 125 so a setup failure stays apart from the body's own exit codes; _exit skips
    // exit handlers in forked processes.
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
    // Follows the shell's convention: a body killed by SIGKILL (9) gives 137.
    return 128 + WTERMSIG(wait_status);
}

void copy_file(int from, const std::string& to, mode_t mode)
{
    // O_EXCL makes an existing target a failure rather than a reuse; the file stays 0700 until it
    // is owned by root.
    int out = open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0700);
    if (out < 0)
        die(to.c_str());
    char buf[65536];
    for (ssize_t n; (n = read(from, buf, sizeof buf)) != 0;) {
        if (n < 0 || write(out, buf, static_cast<size_t>(n)) != n)
            die(to.c_str());
    }
    // fchmod comes after fchown because changing the owner clears set-user-ID bits, so mode 04755
    // for the switcher sticks only in this order.
    if (fchown(out, 0, 0) != 0 || fchmod(out, mode) != 0)
        die(to.c_str());
    close(out);
}

// /etc/passwd and /etc/group with the test user added, bound over the originals in this
// mount namespace only.
void add_test_account()
{
    if (mkdir(accounts_dir, 0755) != 0)
        die(accounts_dir);
    const std::pair<const char*, std::string> files[] = {
        {"/etc/passwd", std::string(test_user) + ":x:" + std::to_string(test_uid) + ":" + std::to_string(test_uid)
                + ":Tarvex test user:/tmp/tarvex-home:/bin/sh\n"},
        {"/etc/group", std::string(test_user) + ":x:" + std::to_string(test_uid) + ":\n"},
    };
    for (const auto& [system_file, line] : files) {
        // Skipping the first 4 characters drops "/etc", so "/etc/passwd" becomes
        // "/run/tarvex-sim-accounts/passwd".
        std::string copy = std::string(accounts_dir) + (system_file + 4);
        int in = open(system_file, O_RDONLY | O_CLOEXEC);
        if (in < 0)
            die(system_file);
        copy_file(in, copy, 0644);
        close(in);
        int out = open(copy.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
        if (out < 0 || write(out, line.data(), line.size()) != static_cast<ssize_t>(line.size()))
            die(copy.c_str());
        close(out);
        // The bind affects only this namespace, because / was made private before.
        if (mount(copy.c_str(), system_file, nullptr, MS_BIND, nullptr) != 0)
            die(system_file);
    }
}

// A checkout or build tree below /tmp or /run would vanish under the private tmpfs
// mounts; it is held open before them and bound back at its own path after, so every
// absolute path into it (the daemon beside the program, the stand-ins, the application
// binary) means the same inside as outside.
struct KeptTree {
    std::string path;
    int fd = -1;
};

std::vector<KeptTree> hold_trees_below_private_mounts()
{
    std::vector<KeptTree> kept;
    for (std::string path : {std::string(TARVEX_SOURCE_ROOT), std::string(TARVEX_BINARY_ROOT)}) {
        if (!path.starts_with("/tmp/") && !path.starts_with("/run/"))
            continue;
        // Only the first kept tree is checked, so a binary tree inside the source tree is reached
        // through the source's bind.
        if (!kept.empty() && path.starts_with(kept.front().path + "/"))
            continue; // inside the tree already kept
        // An O_PATH descriptor keeps the directory reachable after a tmpfs hides its path.
        int fd = open(path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0)
            die(path.c_str());
        kept.push_back({path, fd});
    }
    return kept;
}

void bind_back(const std::vector<KeptTree>& kept)
{
    for (const auto& tree : kept) {
        std::error_code ec;
        // The fresh tmpfs lacks the tree's parent directories, so they are recreated before
        // binding through /proc/self/fd.
        std::filesystem::create_directories(tree.path, ec);
        std::string source_path = "/proc/self/fd/" + std::to_string(tree.fd);
        if (ec || mount(source_path.c_str(), tree.path.c_str(), nullptr, MS_BIND | MS_REC, nullptr) != 0)
            die(tree.path.c_str());
        close(tree.fd);
    }
}

// PID 1 of the new namespace: mounts, runs body in a child, reaps everything.
[[noreturn]] void namespace_init(const std::function<int()>& body)
{
    // If the waiting parent dies, this PID 1 dies too, and the kernel then kills everything left
    // in the namespace.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    // Private propagation keeps every mount below from reaching the host.
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        die("making / private");
    // A new /proc is needed so that process listings show this PID namespace and not the host's.
    if (mount("proc", "/proc", "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC, nullptr) != 0)
        die("/proc");
    // Held open across the mounts below, which may hide the checkout itself.
    int source = open(TARVEX_SIM_DIR, O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (source < 0)
        die(TARVEX_SIM_DIR);
    const std::vector<KeptTree> trees = hold_trees_below_private_mounts();
    // Opened before the tmpfs mounts, which could hide its path.
    int switcher = open(TARVEX_SIM_ROOT_BIN, O_RDONLY | O_CLOEXEC);
    if (switcher < 0)
        die(TARVEX_SIM_ROOT_BIN);
    mount_tmpfs("/run", "0755");
    if (mkdir(source_mount, 0755) != 0)
        die(source_mount);
    std::string source_path = "/proc/self/fd/" + std::to_string(source);
    // A bind mount cannot be made read-only in the same call, hence the second remount.
    if (mount(source_path.c_str(), source_mount, nullptr, MS_BIND, nullptr) != 0
        || mount(nullptr, source_mount, nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr) != 0)
        die(source_mount);
    close(source);
    // The one place where set-user-ID works (every other tmpfs here is nosuid): the
    // switcher that plays sudo's and the dialog's way up to root.
    if (mkdir(suid_dir, 0755) != 0 || mount("tmpfs", suid_dir, "tmpfs", MS_NODEV, "mode=0755") != 0)
        die(suid_dir);
    copy_file(switcher, std::string(suid_dir) + "/sim-root", 04755);
    close(switcher);
    mount_tmpfs("/tmp", "1777");
    mount_tmpfs("/etc/sudoers.d", "0755");
    add_test_account();
    bind_back(trees);
    setenv("TARVEX_SIM_ISOLATED", "1", 1);

    // Flushing before fork keeps buffered output from being written twice.
    std::fflush(nullptr);
    pid_t tests = fork();
    if (tests < 0)
        die("fork");
    if (tests == 0)
        std::exit(body());
    // As PID 1 it inherits every orphan; those are reaped and ignored, and only the body's end
    // decides the exit status.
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
    // PID 1 is excluded, so namespace_init itself never counts as isolated, only processes below
    // it.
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
    // The host's network namespace inode is passed on through the environment for code inside to
    // compare against.
    setenv("TARVEX_SIM_HOST_NETNS", std::to_string(host_net.st_ino).c_str(), 1);

    // CLONE_NEWPID applies only to children created afterwards, so the fork below is what makes
    // the child PID 1.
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
    // Retried on EINTR because the signal handlers above can interrupt the wait.
    while (waitpid(isolated_child, &status, 0) < 0)
        if (errno != EINTR)
            die("waitpid");
    return exit_status(status);
}

} // namespace tarvex::sim
