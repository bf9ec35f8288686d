/*
 * Runs programs from an argument list, with optional standard input, and checks the captured
 * output, error output, exit code or signal and their text description. Both the blocking
 * run_process and the coroutine run_process_async are exercised, the latter with two runs on one
 * io_context thread.
 */
#include "common/process.hpp"

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/use_future.hpp>
#include <chrono>
#include <cstdlib>
#include <future>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

using tarvex::run_process;

TEST(Process, CapturesBothStreamsAndStatus)
{
    // cat copies the input to standard output, so "hello" comes back; exit 3 is described as "exit
    // status: 3".
    auto r = run_process({"sh", "-c", "cat; echo err >&2; exit 3"}, "hello");
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->out, "hello");
    EXPECT_EQ(r->err, "err\n");
    EXPECT_EQ(r->exit_code, 3);
    EXPECT_EQ(tarvex::describe_exit(*r), "exit status: 3");
}

TEST(Process, ArgumentsStayData)
{
    // Each argument reaches printf unchanged: no shell splits, quotes or expands it.
    auto r = run_process({"printf", "%s|", "a b", "'; rm -rf /", "$HOME"});
    ASSERT_TRUE(r);
    EXPECT_EQ(r->out, "a b|'; rm -rf /|$HOME|");
}

TEST(Process, MissingProgramIsAnError)
{
    // A program that cannot be started gives the system's error text, not an exit status.
    auto r = run_process({"tarvex-no-such-program"});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "No such file or directory");
}

TEST(Process, LargeInputToAProgramThatStopsReading)
{
    // 4 << 20 is 4 MiB of input, while head reads only one byte and exits; the run must still end
    // with success.
    std::string big(4 << 20, 'x');
    auto r = run_process({"head", "-c", "1"}, big);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->out, "x");
}

TEST(Process, SignalIsDescribed)
{
    // The shell kills itself, so the result carries signal 9 and its name instead of an exit code.
    auto r = run_process({"sh", "-c", "kill -9 $$"});
    ASSERT_TRUE(r);
    EXPECT_EQ(r->term_signal, 9);
    EXPECT_EQ(tarvex::describe_exit(*r), "signal: 9 (SIGKILL)");
}

// Two programs that need each other at the same time, awaited on one thread: the reader
// only ends once the writer has run, so a wait that held the thread would never return.
TEST(Process, RunsAwaitedTogetherOnOneThread)
{
    // mkdtemp replaces the X's in place, so dir_template then holds the new directory's path.
    char dir_template[] = "/tmp/tarvex-process-XXXXXX";
    ASSERT_NE(::mkdtemp(dir_template), nullptr);
    const std::string fifo = std::string(dir_template) + "/fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);

    asio::io_context io;
    // In "sh -c" the first argument after the script becomes $0, here the FIFO path; opening a
    // FIFO blocks until the other side opens it.
    auto reader = asio::co_spawn(io, tarvex::run_process_async({"sh", "-c", "read line < \"$0\"; echo \"$line\"", fifo}),
        asio::use_future);
    auto writer = asio::co_spawn(io, tarvex::run_process_async({"sh", "-c", "echo go > \"$0\"", fifo}), asio::use_future);
    // run_for returns as soon as no work is left, or after 30 seconds.
    io.run_for(std::chrono::seconds(30)); // a guard against a hang, not a time limit
    ::unlink(fifo.c_str());
    ::rmdir(dir_template);

    // A zero wait only checks readiness: both runs must have finished inside run_for.
    ASSERT_EQ(reader.wait_for(std::chrono::seconds(0)), std::future_status::ready);
    ASSERT_EQ(writer.wait_for(std::chrono::seconds(0)), std::future_status::ready);
    auto read = reader.get();
    ASSERT_TRUE(read);
    EXPECT_EQ(read->out, "go\n");
    EXPECT_TRUE(tarvex::exited_ok(*read));
}
