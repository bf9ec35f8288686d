#include "common/process.hpp"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace tarvex {

namespace {

struct Pipe {
    int read = -1;
    int write = -1;
};

void close_fd(int& fd)
{
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

// Pipes are made and children spawned under one lock: between pipe() and FD_CLOEXEC a
// child spawned by another thread could inherit our ends and hold them open.
std::mutex spawn_lock;

bool make_pipe(Pipe& p)
{
    int fds[2];
    if (::pipe(fds) != 0)
        return false;
    p.read = fds[0];
    p.write = fds[1];
    for (int fd : fds) {
        if (::fcntl(fd, F_SETFD, FD_CLOEXEC) != 0) {
            int e = errno;
            close_fd(p.read);
            close_fd(p.write);
            errno = e;
            return false;
        }
    }
    return true;
}

// A program that stops reading early must not kill us with SIGPIPE: the write then
// fails with EPIPE instead. Children get the default back (posix_spawnattr_setsigdefault).
void ignore_sigpipe()
{
    static std::once_flag once;
    std::call_once(once, [] { std::signal(SIGPIPE, SIG_IGN); });
}

// Names of the signals a child is commonly ended by; others are shown by number only.
const char* signal_name(int sig)
{
    switch (sig) {
    case SIGHUP: return "HUP";
    case SIGINT: return "INT";
    case SIGQUIT: return "QUIT";
    case SIGILL: return "ILL";
    case SIGTRAP: return "TRAP";
    case SIGABRT: return "ABRT";
    case SIGBUS: return "BUS";
    case SIGFPE: return "FPE";
    case SIGKILL: return "KILL";
    case SIGUSR1: return "USR1";
    case SIGSEGV: return "SEGV";
    case SIGUSR2: return "USR2";
    case SIGPIPE: return "PIPE";
    case SIGALRM: return "ALRM";
    case SIGTERM: return "TERM";
    case SIGCHLD: return "CHLD";
    case SIGCONT: return "CONT";
    case SIGSTOP: return "STOP";
    case SIGTSTP: return "TSTP";
    case SIGTTIN: return "TTIN";
    case SIGTTOU: return "TTOU";
    case SIGURG: return "URG";
    case SIGXCPU: return "XCPU";
    case SIGXFSZ: return "XFSZ";
    case SIGVTALRM: return "VTALRM";
    case SIGPROF: return "PROF";
    case SIGWINCH: return "WINCH";
    case SIGSYS: return "SYS";
    default: return nullptr;
    }
}

std::string system_error(int err) { return std::strerror(err); }

// Writes what is left of the input and reads both outputs until all are closed.
void pump(int& in, std::string_view input, int& out, int& err, ProcessOutput& result)
{
    std::size_t written = 0;
    if (input.empty())
        close_fd(in);
    char buf[16384];
    while (in >= 0 || out >= 0 || err >= 0) {
        pollfd fds[3];
        nfds_t n = 0;
        int* owners[3];
        if (in >= 0) { fds[n] = {in, POLLOUT, 0}; owners[n++] = &in; }
        if (out >= 0) { fds[n] = {out, POLLIN, 0}; owners[n++] = &out; }
        if (err >= 0) { fds[n] = {err, POLLIN, 0}; owners[n++] = &err; }
        if (::poll(fds, n, -1) < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        for (nfds_t i = 0; i < n; i++) {
            if (fds[i].revents == 0)
                continue;
            int& fd = *owners[i];
            if (&fd == &in) {
                ssize_t w = ::write(fd, input.data() + written, input.size() - written);
                if (w < 0 && errno == EINTR)
                    continue;
                if (w <= 0) {
                    close_fd(in); // the program stopped reading: EPIPE
                    continue;
                }
                written += static_cast<std::size_t>(w);
                if (written == input.size())
                    close_fd(in);
                continue;
            }
            ssize_t r = ::read(fd, buf, sizeof buf);
            if (r < 0 && errno == EINTR)
                continue;
            if (r <= 0) {
                close_fd(fd);
                continue;
            }
            (&fd == &out ? result.out : result.err).append(buf, static_cast<std::size_t>(r));
        }
    }
    close_fd(in);
    close_fd(out);
    close_fd(err);
}

} // namespace

Result<ProcessOutput> run_process(const std::vector<std::string>& argv, std::string_view input)
{
    if (argv.empty())
        return fail("empty command");

    ignore_sigpipe();
    std::unique_lock lock(spawn_lock);
    Pipe in, out, err;
    if (!make_pipe(in) || !make_pipe(out) || !make_pipe(err)) {
        int e = errno;
        for (Pipe* p : {&in, &out, &err}) { close_fd(p->read); close_fd(p->write); }
        return fail(system_error(e));
    }

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in.read, 0);
    posix_spawn_file_actions_adddup2(&actions, out.write, 1);
    posix_spawn_file_actions_adddup2(&actions, err.write, 2);

    // The child starts with no blocked signals and SIGPIPE at its default.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none, pipe_only;
    sigemptyset(&none);
    sigemptyset(&pipe_only);
    sigaddset(&pipe_only, SIGPIPE);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &pipe_only);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    std::vector<char*> args;
    for (const auto& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);

    pid_t pid;
    int rc = posix_spawnp(&pid, args[0], &actions, &attr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    close_fd(in.read);
    close_fd(out.write);
    close_fd(err.write);
    lock.unlock();
    if (rc != 0) {
        close_fd(in.write);
        close_fd(out.read);
        close_fd(err.read);
        return fail(system_error(rc));
    }

    ProcessOutput result;
    pump(in.write, input, out.read, err.read, result);

    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(status))
        result.exit_code = WEXITSTATUS(status);
    else if (WIFSIGNALED(status))
        result.term_signal = WTERMSIG(status);
    return result;
}

std::string describe_exit(const ProcessOutput& p)
{
    if (p.term_signal == 0)
        return "exit status: " + std::to_string(p.exit_code);
    const char* abbrev = signal_name(p.term_signal);
    std::string text = "signal: " + std::to_string(p.term_signal);
    if (abbrev)
        text += std::string(" (SIG") + abbrev + ")";
    return text;
}

} // namespace tarvex
