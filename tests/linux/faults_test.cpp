// Faults during a session on Linux: the application killed (SIGKILL) at each step of a
// connect or a disconnect, alone or together with the helper it started, and the
// WireGuard daemon dying under a live tunnel. Whatever died, the next start finds the
// machine as it was or connected and shown so, never half-way, and a disconnect restores
// everything. The steps are observed from outside (links, routes, resolvers, filtering),
// not from the helper's own records.
#include "tests/linux/linux_machine.hpp"

#include "app/commands/dispatcher.hpp"
#include "vpn/tunnel.hpp"

#include <algorithm>
#include <arpa/inet.h>
#include <asio/thread_pool.hpp>
#include <future>
#include <csignal>
#include <dirent.h>
#include <fstream>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <set>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace tarvex::linux_test {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

const char* const tunnel_dns = "198.18.0.53";

bool link_exists() { return fs::exists("/sys/class/net/tarvex0"); }

bool link_up()
{
    std::ifstream in("/sys/class/net/tarvex0/flags");
    std::string flags;
    return (in >> flags) && (std::stoul(flags, nullptr, 16) & 0x1) != 0;
}

bool resolvers_point_into_the_tunnel()
{
    std::ifstream in("/etc/resolv.conf");
    std::string text((std::istreambuf_iterator<char>(in)), {});
    return text.find(std::string("nameserver ") + tunnel_dns) != std::string::npos;
}

bool routed_into_the_tunnel()
{
    return run({"ip", "-4", "route", "get", outside_host}).out.find("dev tarvex0") != std::string::npos;
}

// Whether the packet filter refuses a datagram to the outside host (sent on the link:
// harmless when it does go out).
bool outside_traffic_refused()
{
    int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    ::setsockopt(fd, SOL_SOCKET, SO_BINDTODEVICE, "en0", 4);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(9);
    inet_pton(AF_INET, outside_host, &to.sin_addr);
    bool refused = ::sendto(fd, "x", 1, 0, reinterpret_cast<sockaddr*>(&to), sizeof to) < 0 && errno == EPERM;
    ::close(fd);
    return refused;
}

// The process ids below pid (itself included), parents first.
std::vector<int> process_tree(int pid)
{
    std::vector<std::pair<int, int>> parent_of; // (pid, ppid)
    if (DIR* proc = ::opendir("/proc")) {
        while (dirent* e = ::readdir(proc)) {
            int child = std::atoi(e->d_name);
            if (child <= 0)
                continue;
            std::ifstream stat("/proc/" + std::string(e->d_name) + "/stat");
            std::string line;
            std::getline(stat, line);
            auto close = line.rfind(')');
            if (close == std::string::npos)
                continue;
            char state = 0;
            int ppid = 0;
            std::sscanf(line.c_str() + close + 1, " %c %d", &state, &ppid);
            parent_of.emplace_back(child, ppid);
        }
        ::closedir(proc);
    }
    std::vector<int> tree{pid};
    for (std::size_t i = 0; i < tree.size(); ++i)
        for (auto [child, ppid] : parent_of)
            if (ppid == tree[i])
                tree.push_back(child);
    return tree;
}

std::size_t process_count_of_helper() { return processes_named("tarvexvpn-helpe").size(); }

enum class Victim { application, application_and_helper };

const char* name_of(Victim v) { return v == Victim::application ? "the application" : "the application and its helper"; }

// Stops what is to die at once (so the machine stays at the step just seen), then kills it.
void kill_at_step(int pid, Victim victim)
{
    if (victim == Victim::application) {
        ::kill(pid, SIGKILL);
    } else {
        // Stopped first, parents before children, so that none can start another; then
        // every process that was stopped is killed, also one that left the tree meanwhile
        // (its parent ended before it was stopped), which would otherwise stay stopped.
        std::set<int> stopped;
        for (int round = 0; round < 3; ++round)
            for (int p : process_tree(pid))
                if (::kill(p, SIGSTOP) == 0)
                    stopped.insert(p);
        for (int p : process_tree(pid))
            stopped.insert(p);
        for (int p : stopped)
            ::kill(p, SIGKILL);
    }
    ::waitpid(pid, nullptr, 0);
}

struct Step {
    const char* name;
    std::function<bool()> reached;
};

class LinuxFault : public ::testing::Test {
protected:
    void SetUp() override
    {
        machine = boot_machine();
        before = network_snapshot();
    }
    void TearDown() override { take_down_and_shutdown(machine); }
    json connect(bool kill_switch) { return app_call(machine, "connect_vpn", connect_args(kill_switch)); }
    static json connect_args(bool kill_switch) { return json{{"serverId", "nl-1"}, {"killSwitch", kill_switch}}; }

    // Starts command, waits for step, and kills the victim there (or once the command ended).
    bool kill_during(const std::string& command, const json& args, const Step& step, Victim victim)
    {
        int pid = app_call_started(machine, command, args);
        bool reached = false;
        auto end = std::chrono::steady_clock::now() + 20s;
        while (std::chrono::steady_clock::now() < end) {
            if (step.reached()) {
                reached = true;
                break;
            }
            if (::waitpid(pid, nullptr, WNOHANG) == pid)
                return false;
            std::this_thread::sleep_for(1ms);
        }
        kill_at_step(pid, victim);
        return reached;
    }

    // What a start finds after the kill: connected with the whole tunnel (routes,
    // resolvers, the kill switch if asked, a healthy link), or exactly the machine before.
    void expect_whole_at_next_start(bool kill_switch, const std::string& what)
    {
        bool connected = app_call(machine, "start")["ok"].get<bool>();
        if (connected) {
            EXPECT_TRUE(link_up()) << what;
            EXPECT_TRUE(routed_into_the_tunnel()) << what << ": shown connected, traffic not routed into the tunnel";
            EXPECT_TRUE(resolvers_point_into_the_tunnel()) << what << ": shown connected, resolvers not the tunnel's";
            if (kill_switch) {
                EXPECT_TRUE(outside_traffic_refused()) << what << ": shown connected, no kill switch";
            }
            EXPECT_EQ(app_call(machine, "check_connection_health")["ok"], true) << what;
        } else {
            EXPECT_EQ(network_snapshot(), before) << what << ": shown disconnected, something left";
        }
        EXPECT_EQ(app_call(machine, "disconnect_vpn"), json({{"ok", nullptr}})) << what;
        EXPECT_EQ(network_snapshot(), before) << what << (connected ? " (after the disconnect)" : "");
    }

    Machine machine;
    std::string before;
};

TEST_F(LinuxFault, AppKilledAtEachStepOfAConnectTheNextStartIsWhole)
{
    sim::SimService& svc = *machine.service;
    const std::vector<Step> steps{
        {"connect request sent", [&svc] { return !sim::service_log(svc).connect_bodies.empty(); }},
        {"interface created", link_exists},
        {"interface up", link_up},
        {"kill switch holds", outside_traffic_refused},
        {"traffic routed into the tunnel", routed_into_the_tunnel},
        {"resolvers set", resolvers_point_into_the_tunnel},
    };
    for (auto victim : {Victim::application_and_helper, Victim::application}) {
        for (const auto& step : steps) {
            const std::string what = std::string(name_of(victim)) + " killed at \"" + step.name + "\"";
            sim::clear_log(svc);
            if (!kill_during("connect_vpn", connect_args(true), step, victim))
                ADD_FAILURE() << what << ": the step was not seen before the connect ended";
            // A helper left running finishes its work before the next start looks.
            wait_until([] { return process_count_of_helper() == 0; }, 10s);
            expect_whole_at_next_start(true, what);
        }
    }
}

TEST_F(LinuxFault, AppKilledAtEachStepOfADisconnectTheNextStartIsWhole)
{
    auto restored = [](auto probe) { return [probe] { return !probe(); }; };
    const std::vector<Step> steps{
        {"disconnect started", [] { return true; }},
        {"resolvers restored", restored(resolvers_point_into_the_tunnel)},
        {"kill switch lifted", restored(outside_traffic_refused)},
        {"routes removed", restored(routed_into_the_tunnel)},
        {"interface removed", restored(link_exists)},
    };
    for (auto victim : {Victim::application_and_helper, Victim::application}) {
        for (const auto& step : steps) {
            const std::string what = std::string(name_of(victim)) + " killed at \"" + step.name + "\"";
            auto up = connect(true);
            ASSERT_TRUE(up.contains("ok")) << what << ": " << up.dump();
            if (!kill_during("disconnect_vpn", json::object(), step, victim))
                ADD_FAILURE() << what << ": the step was not seen before the disconnect ended";
            wait_until([] { return process_count_of_helper() == 0; }, 10s);
            expect_whole_at_next_start(true, what);
        }
    }
}

// The daemon behind the interface dies: the health check turns false, the flag the page
// reads follows it, the kill switch keeps holding, and a disconnect restores everything.
TEST_F(LinuxFault, DaemonKilledDuringASessionThenDisconnectRestoresEverything)
{
    for (bool kill_switch : {false, true}) {
        SCOPED_TRACE(kill_switch ? "kill switch on" : "kill switch off");
        auto up = connect(kill_switch);
        ASSERT_TRUE(up.contains("ok")) << up.dump();
        auto daemons = tunnel_daemon_pids();
        if (daemons.empty())
            GTEST_SKIP() << "SKIPPED: the kernel's own WireGuard carries the tunnel here: there is no daemon to kill";
        for (int pid : daemons)
            ::kill(pid, SIGKILL);
        ASSERT_TRUE(wait_until([] { return !link_exists(); }, 5s));

        // One application's view: the health poll, then the flag the page reads.
        AppData data;
        write_connected(data, true);
        vpn::TunnelOptions tunnel;
        tunnel.helper_dir = helper_dir.string();
        app::CommandContext ctx{data, machine.service->https->endpoint(), tunnel, "0.1.16"};
        asio::thread_pool pool(1);
        auto ask = [&](const char* name) {
            std::promise<Result<json>> answer;
            app::dispatch_command(ctx, pool.get_executor(), name, json::object(),
                [&answer](Result<json> r) { answer.set_value(std::move(r)); });
            return answer.get_future().get().value();
        };
        EXPECT_EQ(ask("get_connection_status"), json(true));
        EXPECT_EQ(ask("check_connection_health"), json(false));
        EXPECT_EQ(ask("get_connection_status"), json(false));
        pool.join();
        if (kill_switch) {
            EXPECT_TRUE(outside_traffic_refused()) << "the kill switch went with the daemon";
        }

        EXPECT_EQ(app_call(machine, "disconnect_vpn"), json({{"ok", nullptr}}));
        EXPECT_EQ(network_snapshot(), before);
        EXPECT_FALSE(outside_traffic_refused());
    }
}

} // namespace
} // namespace tarvex::linux_test
