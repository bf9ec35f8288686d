/*
 * Tests the probes that decide whether utun99 is up and read WireGuard's received and sent byte
 * counts. They cover parsing of ifconfig and counter text and the Perl program that asks the
 * daemon's socket. A small Unix-socket server answers one request the way the daemon does, and a
 * missing socket falls back to the wg-stats helper through "sudo -n". add_logging records each
 * call as its name and arguments, each followed by "|", one line per call. The last tests check
 * which boringtun path is chosen next to the executable.
 */
#include "common/async.hpp"
#include "vpn/macos/commands.hpp"
#include "vpn/macos/daemon_path.hpp"
#include "vpn/macos/probe_output.hpp"
#include "vpn/macos/probes.hpp"

#include "vpn_fake_tools.hpp"

#include <gtest/gtest.h>
#include <cstring>
#include <unistd.h>
#include <thread>
#include <sys/un.h>
#include <sys/socket.h>

using tarvex::run_blocking;
using namespace tarvex::vpn::macos;
namespace fs = std::filesystem;

// A probe counts as up when "UP" appears anywhere in the output, case-sensitive, whatever bytes
// surround it.
TEST(Probes, InterfaceUpTable)
{
    struct Case {
        std::string_view out;
        bool up;
    };
    const Case cases[] = {
        {"utun99: flags=8051<UP,POINTOPOINT,RUNNING,MULTICAST> mtu 1380\n\tinet 100.64.0.2 --> 100.64.0.2", true},
        {"utun99: flags=4305<UP,POINTOPOINT,RUNNING,NOARP,MULTICAST>  mtu 1420", true},
        {"utun99: flags=8050<POINTOPOINT,RUNNING,MULTICAST> mtu 1380", false},
        {"flags=<up>", false},
        {"SETUP", true}, // anywhere, as a plain substring
        {"", false},
        {"\xff\xfeUP", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(interface_listed_up(c.out), c.up) << c.out;
}

TEST(Probes, TransferParsingTable)
{
    struct Case {
        std::string_view out;
        bool available;
        std::uint64_t rx, tx;
    };
    // The text must split on any white space, Unicode included, into exactly two words. Otherwise
    // there is no result. Each word is an unsigned decimal with at most one leading "+", and a
    // word that is not a number, or exceeds 18446744073709551615, counts as 0.
    const Case cases[] = {
        {"1234 5678", true, 1234, 5678},
        {"0 0", true, 0, 0},
        {"  12\t\n34  ", true, 12, 34},
        {"+7 +8", true, 7, 8},
        {"18446744073709551615 1", true, 18446744073709551615ull, 1},
        {"18446744073709551616 1", true, 0, 1},        // overflow counts as 0
        {"99999999999999999999999 5", true, 0, 5},
        {"12 abc", true, 12, 0},                       // a number and a word
        {"-1 2", true, 0, 2},
        {"+ 2", true, 0, 2},
        {"++1 2", true, 0, 2},
        {"1.5 2", true, 0, 2},
        {"1\u00a02", true, 1, 2},                      // Unicode white space separates too
        {"1\u30002", true, 1, 2},
        {"42", false, 0, 0},                           // a single number alone
        {"", false, 0, 0},
        {"1 2 3", false, 0, 0},
        {"\xff 2", true, 0, 2},
    };
    for (const auto& c : cases) {
        auto r = parse_transfer(c.out);
        ASSERT_EQ(r.has_value(), c.available) << c.out;
        if (!r)
            continue;
        EXPECT_EQ(r->received, c.rx) << c.out;
        EXPECT_EQ(r->sent, c.tx) << c.out;
    }
}

TEST(Probes, TransferProgramText)
{
    // The program connects to utun99's socket, exiting 1 if that fails. It sends "get=1" with a
    // blank line, reads at most 8192 bytes, takes the first rx_bytes and tx_bytes matches with 0
    // as default, and prints them separated by a space.
    const std::string pad(16, ' ');
    const std::string expected = "\n" + pad
        + "my $s=IO::Socket::UNIX->new(Peer=>\"/var/run/wireguard/utun99.sock\",Type=>SOCK_STREAM) or exit 1;\n" + pad
        + "$s->send(\"get=1\\n\\n\"); my $r; $s->recv($r,8192); $s->close();\n" + pad + "my ($rx,$tx) = (0,0);\n" + pad
        + "$rx = $1 if $r =~ /rx_bytes=(\\d+)/;\n" + pad + "$tx = $1 if $r =~ /tx_bytes=(\\d+)/;\n" + pad
        + "print \"$rx $tx\";\n" + std::string(12, ' ');
    EXPECT_EQ(transfer_program, expected);
}

TEST(Probes, RunsIfconfigAndPerlByName)
{
    struct Case {
        const char* ifconfig;
        bool alive;
    };
    // The tunnel is alive only when ifconfig exits 0 and its output shows UP.
    const Case cases[] = {
        {"echo 'utun99: flags=8051<UP,POINTOPOINT,RUNNING>'", true},
        {"echo 'utun99: flags=8051<UP>'; exit 1", false},
        {"echo 'utun99: flags=8050<POINTOPOINT>'", false},
    };
    for (const auto& c : cases) {
        FakeTools fakes;
        fakes.add_logging("ifconfig", c.ifconfig);
        EXPECT_EQ(run_blocking(check_tunnel_alive()), c.alive) << c.ifconfig;
        // Each probe runs ifconfig exactly once, with utun99 as its only argument.
        EXPECT_EQ(fakes.calls(), "ifconfig utun99|\n");
    }
    {
        // With no tools found, every probe reports down or missing. The connection stats fall back
        // to zero counts.
        FakeTools none;
        EXPECT_FALSE(run_blocking(check_tunnel_alive()));
        EXPECT_FALSE(run_blocking(get_wg_transfer()));
        EXPECT_EQ(run_blocking(get_connection_stats()).dump(), R"({"download_bytes":0,"upload_bytes":0})");
    }
    FakeTools fakes;
    // The exit status is not looked at; the program text arrives as one argument.
    fakes.add("perl", "[ \"$1\" = -MIO::Socket::UNIX ] && [ \"$2\" = -e ] && [ $# = 3 ] || exit 0\nprintf ' 10 20 '; exit 3");
    auto t = get_wg_transfer_by_process();
    ASSERT_TRUE(t);
    EXPECT_EQ(t->received, 10u);
    EXPECT_EQ(t->sent, 20u);
}

// A daemon socket that answers one request with a fixed reply, like the daemon's "get=1".
struct OneShotDaemon {
    // The socket path is named after the test's pid, so parallel test processes do not collide.
    fs::path path;
    int listener = -1;
    std::thread worker;
    std::string request;

    // The worker accepts one connection, makes a single read of up to 64 bytes, stores it, writes
    // the fixed reply and closes. The destructor joins the worker, so if no client ever connects,
    // accept and the destructor block.
    explicit OneShotDaemon(std::string reply)
        : path(fs::temp_directory_path() / ("tarvexvpn-probe-" + std::to_string(getpid()) + ".sock"))
    {
        fs::remove(path);
        listener = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        // The address was zero-initialised and the copy stops one byte short, so sun_path stays
        // terminated even for a long path.
        std::strncpy(a.sun_path, path.c_str(), sizeof a.sun_path - 1);
        EXPECT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        EXPECT_EQ(listen(listener, 1), 0);
        worker = std::thread([this, reply] {
            int c = accept(listener, nullptr, nullptr);
            char buf[64];
            ssize_t n = recv(c, buf, sizeof buf, 0);
            request.assign(buf, n > 0 ? static_cast<std::size_t>(n) : 0);
            (void)!write(c, reply.data(), reply.size());
            close(c);
        });
    }
    ~OneShotDaemon()
    {
        worker.join();
        close(listener);
        fs::remove(path);
    }
};

TEST(Probes, CountersReadFromTheDaemonSocketTable)
{
    struct Case {
        std::string reply;
        std::uint64_t rx, tx;
    };
    // The first rx_bytes and the first tx_bytes are used. A missing or overflowing counter reads
    // as 0, and an empty reply still gives a result of zero.
    const Case cases[] = {
        {"private_key=ab\nrx_bytes=1234\ntx_bytes=5678\nerrno=0\n\n", 1234, 5678},
        {"rx_bytes=1\ntx_bytes=2\nrx_bytes=3\ntx_bytes=4\n", 1, 2}, // the first of each
        {"errno=0\n\n", 0, 0},                                     // reachable, no counters
        {"", 0, 0},
        {"rx_bytes=99999999999999999999999\ntx_bytes=7\n", 0, 7}, // overflow counts as 0
        {"tx_bytes=9\n", 0, 9},
    };
    for (const auto& c : cases) {
        OneShotDaemon daemon(c.reply);
        auto t = read_daemon_counters(daemon.path.c_str());
        ASSERT_TRUE(t) << c.reply;
        EXPECT_EQ(t->received, c.rx) << c.reply;
        EXPECT_EQ(t->sent, c.tx) << c.reply;
        // This joins the worker first so request is complete before the check. A finished empty
        // thread then takes its place, so the destructor's join has something to join.
        daemon.worker.join();
        daemon.worker = std::thread([] {});
        EXPECT_EQ(daemon.request, "get=1\n\n");
    }
    // A path with no socket gives no counters.
    EXPECT_FALSE(read_daemon_counters((fs::temp_directory_path() / "tarvexvpn-no-such.sock").c_str()));
}

// A daemon that takes the connection and never answers leaves the counters unknown; the
// probe gives up instead of holding its worker.
TEST(Probes, SilentDaemonSocketGivesNoCounters)
{
    // A second path, named after the pid, keeps this test apart from OneShotDaemon.
    fs::path path = fs::temp_directory_path() / ("tarvexvpn-silent-" + std::to_string(getpid()) + ".sock");
    fs::remove(path);
    int listener = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::strncpy(a.sun_path, path.c_str(), sizeof a.sun_path - 1);
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(listen(listener, 1), 0); // the connection waits in the backlog, unanswered
    // Nobody ever accepts the connection. read_daemon_counters must give up by itself and return
    // no value, or the test would hang here.
    EXPECT_FALSE(read_daemon_counters(path.c_str()));
    close(listener);
    fs::remove(path);
}

// A socket the user cannot open (here: none at all): the counters come through the
// installed helper, run by "sudo -n" without arguments, and no perl is started.
TEST(Probes, CountersThroughTheHelperWhenTheSocketIsRoots)
{
    // The counters come from the helper's output, parsed like parse_transfer. Any non-zero sudo
    // exit gives zero counts, even when numbers were printed.
    struct Case {
        const char* sudo;
        const char* expected;
    };
    const Case cases[] = {
        {"printf '30 40\\n'", R"({"download_bytes":30,"upload_bytes":40})"},
        {"echo 'sudo: a password is required' >&2; exit 1", R"({"download_bytes":0,"upload_bytes":0})"},
        {"printf '30 40\\n'; exit 1", R"({"download_bytes":0,"upload_bytes":0})"},
    };
    for (const auto& c : cases) {
        FakeTools fakes;
        fakes.add_logging("perl", "exit 1");
        fakes.add_logging("sudo", c.sudo);
        TunnelOptions opts;
        opts.helper_dir = "/opt/helpers";
        EXPECT_EQ(run_blocking(get_connection_stats(opts)).dump(), c.expected) << c.sudo;
        // perl was added with logging but never appears in the calls. Only "sudo -n" with the
        // helper path and no further argument runs.
        EXPECT_EQ(fakes.calls(), "sudo -n|/opt/helpers/wg-stats|\n") << c.sudo;
    }
}

// The health check asks the system, not "ifconfig": here no utun99 exists, whatever a
// stand-in claims, and no process is started. (The simulation covers an interface that is up.)
TEST(Probes, HealthAsksTheSystemAndSetsTheFlag)
{
    // The stored status starts as connected, so the test can see the health check clear it.
    tarvex::AppData data;
    write_connected(data, true);
    FakeTools fakes;
    fakes.add_logging("ifconfig", "echo 'utun99: flags=8051<UP>'");
    // No real utun99 exists, so the check is false and the stored status follows. ifconfig is
    // never called, whatever it would print.
    EXPECT_EQ(run_blocking(check_connection_health(data)), false);
    EXPECT_EQ(get_connection_status(data), false);
    EXPECT_EQ(fakes.calls(), "");
}

// The order of preference is the bundle's ../Resources/resources/boringtun, then
// resources/boringtun beside the executable. When neither exists, the result is the relative path
// "resources/boringtun".
TEST(DaemonPath, FirstThatExists)
{
    char pattern[] = "/tmp/tarvex-vpn-daemon-XXXXXX";
    const fs::path root = ::mkdtemp(pattern);
    const fs::path exe_dir = root / "Tarvex VPN.app/Contents/MacOS";
    fs::create_directories(exe_dir);
    const fs::path bundled = exe_dir / "../Resources/resources/boringtun";
    const fs::path beside = exe_dir / "resources/boringtun";

    EXPECT_EQ(boringtun_path_near(exe_dir), fs::path("resources/boringtun"));

    fs::create_directories(beside.parent_path());
    std::ofstream(beside) << "";
    EXPECT_EQ(boringtun_path_near(exe_dir), beside);

    fs::create_directories(bundled.parent_path());
    // The existence check follows the link, so a bundled link to an existing file counts as
    // present.
    fs::create_symlink(beside, bundled); // links are followed
    EXPECT_EQ(boringtun_path_near(exe_dir), bundled);

    fs::remove(beside); // now a dangling link: does not exist
    EXPECT_EQ(boringtun_path_near(exe_dir), fs::path("resources/boringtun"));

    fs::remove(bundled);
    // A directory under that name counts too. Only existence is tested, not the file type.
    fs::create_directory(beside); // any file type counts
    EXPECT_EQ(boringtun_path_near(exe_dir), beside);

    fs::remove_all(root);
}

TEST(DaemonPath, WithoutADirectoryDotStandsForIt)
{
    // With no directory, or an empty one, the relative fallback is returned unchanged.
    EXPECT_EQ(boringtun_path_near(std::nullopt), fs::path("resources/boringtun"));
    EXPECT_EQ(boringtun_path_near(fs::path()), fs::path("resources/boringtun"));
}
