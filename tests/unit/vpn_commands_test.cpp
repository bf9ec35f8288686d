#include "common/async.hpp"
#include "vpn/macos/commands.hpp"

#include "vpn_fake_tools.hpp"

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/use_future.hpp>
#include <gtest/gtest.h>

using namespace tarvex;
using namespace tarvex::vpn::macos;

namespace {

// Only the helper directory is set, and the teardown path expected in the call log is built from
// it.
TunnelOptions options()
{
    TunnelOptions o;
    o.helper_dir = "/opt/tarvex";
    return o;
}

// A service nobody listens on: any request would fail, so a test that expects none can
// tell by the result.
const service::Endpoint nowhere{"https://127.0.0.1:9", ""};

} // namespace

TEST(Commands, ConnectWithoutTokenSendsNothing)
{
    FakeTools fakes;
    for (const char* tool : {"sudo", "osascript", "ifconfig", "perl", "pkill"})
        fakes.add_logging(tool, "exit 0");
    AppData data;
    asio::io_context io;
    auto done = asio::co_spawn(io, connect_vpn(data, nowhere, options(), ConnectRequest{"srv", true, "google", ""}),
        asio::use_future);
    io.run();
    auto r = done.get();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Не авторизован");
    EXPECT_EQ(fakes.calls(), "");
    EXPECT_FALSE(read_connected(data));
}

TEST(Commands, DisconnectWithoutTokenStillTearsDown)
{
    FakeTools fakes;
    fakes.add_logging("sudo", "exit 0");
    AppData data;
    write_connected(data, true);
    auto r = run_blocking(disconnect_vpn(data, nowhere, options()));
    ASSERT_TRUE(r) << r.error();
    EXPECT_TRUE(r->is_null());
    EXPECT_FALSE(read_connected(data));
    EXPECT_EQ(fakes.calls(), "sudo -n|/opt/tarvex/teardown|\n");
}

TEST(Commands, FailedDisconnectKeepsTheFlag)
{
    FakeTools fakes; // no sudo, no dialog: every teardown path fails
    AppData data;
    write_connected(data, true);
    write_token(data, "t");
    // The failing teardown's stderr is captured and thrown away to keep it out of the test output.
    testing::internal::CaptureStderr();
    auto r = run_blocking(disconnect_vpn(data, nowhere, options()));
    testing::internal::GetCapturedStderr();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Не удалось очистить маршруты и DNS. Возможно, потребуется ручная очистка.");
    EXPECT_TRUE(read_connected(data));
}

TEST(Commands, LogoutTeardownRunsTheFullTeardown)
{
    FakeTools fakes;
    fakes.add_logging("sudo", "exit 0");
    // The result is not checked; only the call log matters here.
    run_blocking(teardown_for_logout(options()));
    EXPECT_EQ(fakes.calls(), "sudo -n|/opt/tarvex/teardown|\n");
}
