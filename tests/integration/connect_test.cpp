// connect_vpn through the dispatcher against the test service, with stand-ins for the
// system tools: what the page's omitted arguments become, status queries answered while a
// connect waits for the interface, and the password-less check made while the service answers.
#include "common/base64.hpp"
#include "tests/integration/harness.hpp"
#include "tests/support/scoped_home.hpp"
#include "tests/unit/vpn_fake_tools.hpp"

#include <atomic>
#include <fcntl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace tarvex;
using namespace tarvex::test;
namespace fs = std::filesystem;

namespace {

const std::string wg_config =
    "[Interface]\n"
    "PrivateKey = yAnz5TF+lXXJte14tji3zlMNq+hd2rYUIgJBgB3fBmk=\n"
    "Address = 10.8.0.2/32\n"
    "DNS = 10.8.0.1\n"
    "\n"
    "[Peer]\n"
    "PublicKey = xTIBA5rboUvnH4htodjb6e697QjLERt1NAB4mZqp8Dg=\n"
    "AllowedIPs = 0.0.0.0/0\n"
    "Endpoint = 198.18.0.2:51820\n";

const std::string connect_reply = json{{"config_string", wg_config}, {"server", "s1"}}.dump();

constexpr char up_line[] = "echo 'utun99: flags=8051<UP,POINTOPOINT,RUNNING,MULTICAST> mtu 1380'";

// Password-less sudo (PATH holds only the stand-ins, hence /bin/cp) that keeps a copy of the launch file (the setup script, base64).
void add_sudo(FakeTools& fakes)
{
    fakes.add_logging("sudo",
        "if [ \"$2\" = /bin/sh ]; then\n"
        "  f=$(printf '%s' \"$4\" | /bin/grep -o '/tmp/tarvexvpn-[A-Za-z0-9]*/setup[.]b64' | /usr/bin/head -n 1)\n"
        "  /bin/cp \"$f\" '" + fakes.dir() + "/launch.b64'\nfi\nexit 0");
}

// The connect checks that the daemon exists; the stand-in is never run (sudo is fake).
void use_daemon_stand_in(FakeTools& fakes, Harness& h)
{
    fakes.add("boringtun", "exit 0");
    h.ctx.tunnel.daemon_path = fakes.dir() + "/boringtun";
    h.ctx.tunnel.daemon_sha256 = file_sha256(h.ctx.tunnel.daemon_path);
    // The stand-in interface is up before the launch, as over a live tunnel, and no setup
    // runs to replace it: the watch for the old one to go lasts the whole limit.
    h.ctx.tunnel.activation_limit = std::chrono::seconds(2);
}

// The setup script that the connect launched.
std::string launched_script(const FakeTools& fakes)
{
    auto script = base64_decode(file_text(fakes.dir() + "/launch.b64"));
    return script ? *script : "(undecodable launch file)";
}

// Starts a call without waiting for it.
std::future<Result<json>> start(Harness& h, std::string_view name, json args)
{
    auto promise = std::make_shared<std::promise<Result<json>>>();
    auto answer = promise->get_future();
    EXPECT_TRUE(app::dispatch_command(h.ctx, h.pool.get_executor(), name, std::move(args),
        [promise](Result<json> r) { promise->set_value(std::move(r)); }));
    return answer;
}

bool wait_for_file(const fs::path& p)
{
    for (int i = 0; i < 6000 && !fs::exists(p); i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return fs::exists(p);
}

} // namespace

TEST(ConnectCommand, OmittedOptionsMeanNoKillSwitchAndTheServiceDns)
{
    struct Case {
        json args;
        const char* kill_line;
        const char* dns_line;
        bool connects;
    };
    const Case cases[] = {
        {{{"serverId", "s1"}}, "KILL_SWITCH=0\n", "DNS set to: 10.8.0.1\"\n", true},
        {{{"serverId", "s1"}, {"killSwitch", nullptr}, {"dnsProvider", nullptr}, {"customDns", nullptr}},
            "KILL_SWITCH=0\n", "DNS set to: 10.8.0.1\"\n", true},
        // Given, they do change the script: the two lines above are not fixed texts. The
        // stand-in sudo runs no script, so nothing confirms the kill switch: the connect
        // must not claim a tunnel that the kill switch does not guard.
        {{{"serverId", "s1"}, {"killSwitch", true}, {"dnsProvider", "custom"}, {"customDns", "9.9.9.9"}},
            "KILL_SWITCH=1\n", "DNS set to: 9.9.9.9\"\n", false},
    };
    for (const auto& c : cases) {
        RequestLog log;
        HttpsTestService svc([&](httplib::Server& s) { s.Post("/api/v1/connection/connect", answer(200, connect_reply, &log)); });
        FakeTools fakes; // after the service: the test CA is made with the real openssl
        add_sudo(fakes);
        fakes.add("ifconfig", up_line);
        Harness h(svc.endpoint());
        use_daemon_stand_in(fakes, h);
        write_token(h.data, "tok");

        auto r = h.call("connect_vpn", c.args);
        ASSERT_EQ(bool(r), c.connects) << c.args << ": " << (r ? r->dump() : r.error());
        if (r)
            EXPECT_EQ(*r, json::parse(connect_reply));
        EXPECT_EQ(read_connected(h.data), c.connects);
        ASSERT_EQ(log.size(), 1u);
        EXPECT_EQ(log.all()[0].body, R"({"server_id":"s1"})");
        const std::string script = launched_script(fakes);
        EXPECT_NE(script.find(c.kill_line), std::string::npos) << c.args;
        const auto dns_at = script.find("DNS set to:");
        EXPECT_NE(script.find(c.dns_line), std::string::npos)
            << c.args << ": " << (dns_at == std::string::npos ? "no DNS line" : script.substr(dns_at, 40));
    }
    fs::remove("/tmp/tarvexvpn-wg0.conf");
}

TEST(ConnectCommand, StatusAnswersWhileAConnectWaitsForTheInterface)
{
    HttpsTestService svc([](httplib::Server& s) { s.Post("/api/v1/connection/connect", answer(200, connect_reply)); });
    FakeTools fakes;
    add_sudo(fakes);
    // The interface probe holds the connect until the test releases it: "probing" marks
    // that the connect is inside activation, "release" (a FIFO) lets it go on.
    const std::string dir = fakes.dir();
    ASSERT_EQ(::mkfifo((dir + "/release").c_str(), 0600), 0);
    // The FIFO is open before "probing" shows: a line written to a FIFO that nobody holds
    // open is lost when the writer closes it, and the probe would wait for ever.
    fakes.add("ifconfig", "if [ ! -f '" + dir + "/released' ]; then exec 3<> '" + dir + "/release'; /usr/bin/touch '" + dir
        + "/probing'; read line <&3; fi\n" + up_line);
    Harness h(svc.endpoint());
    use_daemon_stand_in(fakes, h);
    write_token(h.data, "tok");
    auto release = [&] {
        std::ofstream(dir + "/released").put('\n');
        int fd = ::open((dir + "/release").c_str(), O_RDWR | O_CLOEXEC);
        (void)!::write(fd, "go\n", 3);
        ::close(fd);
    };

    auto connect = start(h, "connect_vpn", {{"serverId", "s1"}});
    if (!wait_for_file(dir + "/probing")) {
        release();
        FAIL() << "the connect never reached the interface probe";
    }
    // The connect is held inside activation now; the status must not wait for it.
    auto status = start(h, "get_connection_status", json::object()).get();
    const bool connect_still_pending = connect.wait_for(std::chrono::seconds(0)) == std::future_status::timeout;
    release();

    ASSERT_TRUE(status) << status.error();
    EXPECT_EQ(*status, json(false));
    EXPECT_TRUE(connect_still_pending);
    auto connected = connect.get();
    ASSERT_TRUE(connected) << connected.error();
    EXPECT_EQ(h.call("get_connection_status"), Result<json>(json(true)));
    fs::remove("/tmp/tarvexvpn-wg0.conf");
}

TEST(ConnectCommand, PasswordlessCheckRunsWhileTheServiceAnswers)
{
    // The service holds its answer until the check has run (at most 10 s): a connect that
    // checked only after the answer would make it give up waiting.
    std::string calls_log; // the stand-ins' call log, known once they exist
    std::atomic<bool> checked_before_answer{false};
    auto check_ran = [&] { return file_text(calls_log).find("sudo -n|true|") != std::string::npos; };
    HttpsTestService svc([&](httplib::Server& s) {
        s.Post("/api/v1/connection/connect", [&](const httplib::Request&, httplib::Response& res) {
            for (int i = 0; i < 1000 && !check_ran(); i++)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            checked_before_answer = check_ran();
            res.set_content(connect_reply, "application/json");
        });
    });
    FakeTools fakes;
    calls_log = fakes.dir() + "/calls.log";
    add_sudo(fakes);
    fakes.add("ifconfig", up_line);
    Harness h(svc.endpoint());
    use_daemon_stand_in(fakes, h);
    write_token(h.data, "tok");

    auto r = h.call("connect_vpn", {{"serverId", "s1"}});
    ASSERT_TRUE(r) << r.error();
    EXPECT_TRUE(checked_before_answer);
    const std::string calls = fakes.calls();
    const auto check = calls.find("sudo -n|true|");
    const auto launch = calls.find("sudo -n|/bin/sh|");
    ASSERT_NE(check, std::string::npos) << calls;
    ASSERT_NE(launch, std::string::npos) << calls;
    EXPECT_LT(check, launch) << calls;
    EXPECT_EQ(calls.find("sudo -n|true|", check + 1), std::string::npos) << "checked twice:\n" << calls;
    fs::remove("/tmp/tarvexvpn-wg0.conf");
}
