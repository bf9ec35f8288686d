#include "common/process.hpp"

#include <gtest/gtest.h>

using tarvex::run_process;

TEST(Process, CapturesBothStreamsAndStatus)
{
    auto r = run_process({"sh", "-c", "cat; echo err >&2; exit 3"}, "hello");
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->out, "hello");
    EXPECT_EQ(r->err, "err\n");
    EXPECT_EQ(r->exit_code, 3);
    EXPECT_EQ(tarvex::describe_exit(*r), "exit status: 3");
}

TEST(Process, ArgumentsStayData)
{
    auto r = run_process({"printf", "%s|", "a b", "'; rm -rf /", "$HOME"});
    ASSERT_TRUE(r);
    EXPECT_EQ(r->out, "a b|'; rm -rf /|$HOME|");
}

TEST(Process, MissingProgramIsAnError)
{
    auto r = run_process({"tarvex-no-such-program"});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "No such file or directory");
}

TEST(Process, LargeInputToAProgramThatStopsReading)
{
    std::string big(4 << 20, 'x');
    auto r = run_process({"head", "-c", "1"}, big);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->out, "x");
}

TEST(Process, SignalIsDescribed)
{
    auto r = run_process({"sh", "-c", "kill -9 $$"});
    ASSERT_TRUE(r);
    EXPECT_EQ(r->term_signal, 9);
    EXPECT_EQ(tarvex::describe_exit(*r), "signal: 9 (SIGKILL)");
}
