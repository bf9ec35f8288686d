#include "common/process.hpp"

#include "common/async.hpp"

#include <algorithm>
#include <asio/experimental/as_tuple.hpp>
#include <asio/buffer.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/posix/stream_descriptor.hpp>
#include <asio/read.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>
#if defined(__linux__)
#include <sys/syscall.h>
#endif

extern char** environ;

namespace tarvex {

namespace {

using namespace asio::experimental::awaitable_operators;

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

using namespace std::chrono_literals;
using Descriptor = asio::posix::stream_descriptor;
constexpr auto as_result = asio::experimental::as_tuple(asio::use_awaitable);

// Hands the input over and closes the pipe; a program that stops reading early (EPIPE)
// simply gets less.
asio::awaitable<void> feed(Descriptor& in, const std::string& input)
{
    if (!input.empty())
        (void)co_await asio::async_write(in, asio::buffer(input), as_result);
    asio::error_code ignored;
    in.close(ignored);
}

asio::awaitable<void> drain(Descriptor& from, std::string& into)
{
    char buf[16384];
    for (;;) {
        auto [error, n] = co_await from.async_read_some(asio::buffer(buf), as_result);
        into.append(buf, n);
        if (error)
            break;
    }
    asio::error_code ignored;
    from.close(ignored);
}

// A descriptor that becomes readable when the child has ended, or -1.
int open_exit_descriptor(pid_t pid)
{
#if defined(__linux__) && defined(SYS_pidfd_open)
    int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (fd >= 0)
        ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    return fd;
#else
    (void)pid;
    return -1;
#endif
}

// The child's wait status. With an exit descriptor the wait is one readiness event;
// without one (or when the reactor refuses it) the status is asked for on a timer that
// backs off to 50 ms: by then the output pipes are closed and the end is near.
asio::awaitable<int> await_exit(pid_t pid, int exit_fd)
{
    auto executor = co_await asio::this_coro::executor;
    if (exit_fd >= 0) {
        Descriptor exit_watch(executor);
        asio::error_code error;
        exit_watch.assign(exit_fd, error);
        if (error)
            ::close(exit_fd);
        else
            (void)co_await exit_watch.async_wait(Descriptor::wait_read, as_result);
    }
    auto pause = std::chrono::milliseconds(1);
    for (;;) {
        int status = 0;
        pid_t got = ::waitpid(pid, &status, WNOHANG);
        if (got == pid)
            co_return status;
        if (got < 0 && errno != EINTR)
            co_return 0; // not ours to wait for any more
        if (got == 0) {
            asio::steady_timer timer(executor, pause);
            (void)co_await timer.async_wait(as_result);
            pause = std::min<std::chrono::milliseconds>(pause * 2, 50ms);
        }
    }
}

} // namespace

Result<ProcessOutput> run_process(const std::vector<std::string>& argv, std::string_view input)
{
    return run_blocking(run_process_async(argv, std::string(input)));
}

asio::awaitable<Result<ProcessOutput>> run_process_async(std::vector<std::string> argv, std::string input)
{
    if (argv.empty())
        co_return fail("empty command");

    ignore_sigpipe();
    std::unique_lock lock(spawn_lock);
    Pipe in, out, err;
    if (!make_pipe(in) || !make_pipe(out) || !make_pipe(err)) {
        int e = errno;
        for (Pipe* p : {&in, &out, &err}) { close_fd(p->read); close_fd(p->write); }
        co_return fail(system_error(e));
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
        co_return fail(system_error(rc));
    }
    const int exit_fd = open_exit_descriptor(pid);

    auto executor = co_await asio::this_coro::executor;
    Descriptor to_child(executor, std::exchange(in.write, -1));
    Descriptor from_out(executor, std::exchange(out.read, -1));
    Descriptor from_err(executor, std::exchange(err.read, -1));
    ProcessOutput result;
    co_await on_own_strand(feed(to_child, input) && drain(from_out, result.out) && drain(from_err, result.err));

    int status = co_await await_exit(pid, exit_fd);
    if (WIFEXITED(status))
        result.exit_code = WEXITSTATUS(status);
    else if (WIFSIGNALED(status))
        result.term_signal = WTERMSIG(status);
    co_return result;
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
