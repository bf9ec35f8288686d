// The real application on the simulated macOS: sign in against the HTTPS test service,
// list the servers, connect, see the dashboard protected with moving traffic counters, and
// disconnect. Xvfb, the session bus, WebKitWebDriver and the application all run inside
// the simulated machine's client namespace.
#include "tests/app/webdriver.hpp"
#include "tests/sim/sim_machine.hpp"
#include "tests/support/https_test_service.hpp"

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <gtest/gtest.h>
#include <iostream>
#include <iterator>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>
#include <unistd.h>

namespace tarvex::test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

const fs::path app_binary = TARVEX_APP_BINARY;
const fs::path artifacts = TARVEX_ARTIFACTS_DIR;
const fs::path compiled_ca_file = TARVEX_E2E_CA_FILE;
const fs::path work = "/tmp/tarvex-e2e";
const char* const display = ":71";
const char* const email = "e2e@tarvexvpn.test";
const char* const password = "e2e-password";
const char* const token = "e2e-session-token";
const char* const element_key = "element-6066-11e4-a52e-4f735466cecf";

// What the service was asked, by the handler threads.
struct ServiceRecord {
    std::mutex lock;
    std::vector<std::string> connected_servers;
    int profile_requests = 0;
    int server_lists = 0;
    int disconnects = 0;
    int unauthorised = 0;
};

void reply(httplib::Response& res, int status, const json& body)
{
    res.status = status;
    res.set_content(body.dump(), "application/json");
}

json profile()
{
    return {{"email", email}, {"is_active", true}, {"subscription_expires_at", "2030-06-30T23:59:59Z"}};
}

// Two servers: the simulated machine's WireGuard peer and a host outside the tunnel.
json catalogue()
{
    return json::array({
        {{"id", "nl-peer"}, {"name", "Amsterdam"}, {"country", "Netherlands"}, {"country_code", "NL"},
            {"ip_address", sim::peer_host}, {"is_active", true}, {"current_load", 20}},
        {{"id", "de-outside"}, {"name", "Frankfurt"}, {"country", "Germany"}, {"country_code", "DE"},
            {"ip_address", sim::outside_host}, {"is_active", true}, {"current_load", 60}},
    });
}

void add_routes(httplib::Server& s, ServiceRecord& record, const std::string& config)
{
    auto signed_in = [&record](const httplib::Request& req, httplib::Response& res) {
        if (req.get_header_value("Authorization") == std::string("Bearer ") + token)
            return true;
        std::lock_guard guard(record.lock);
        record.unauthorised++;
        reply(res, 401, {{"error", "Unauthorized"}});
        return false;
    };
    s.Post("/api/v1/auth/login", [](const httplib::Request& req, httplib::Response& res) {
        json body = json::parse(req.body, nullptr, false);
        if (!body.is_object() || body.value("email", "") != email || body.value("password", "") != password)
            return reply(res, 401, {{"error", "Invalid email or password"}});
        reply(res, 200, {{"token", token}, {"user", profile()}});
    });
    s.Get("/api/v1/user/profile", [signed_in, &record](const httplib::Request& req, httplib::Response& res) {
        if (!signed_in(req, res))
            return;
        {
            std::lock_guard guard(record.lock);
            record.profile_requests++;
        }
        reply(res, 200, profile());
    });
    s.Get("/api/v1/servers", [&record](const httplib::Request&, httplib::Response& res) {
        {
            std::lock_guard guard(record.lock);
            record.server_lists++;
        }
        reply(res, 200, catalogue());
    });
    s.Post("/api/v1/connection/connect", [signed_in, &record, config](const httplib::Request& req, httplib::Response& res) {
        if (!signed_in(req, res))
            return;
        json body = json::parse(req.body, nullptr, false);
        std::string id = body.is_object() ? body.value("server_id", "") : "";
        {
            std::lock_guard guard(record.lock);
            record.connected_servers.push_back(id);
        }
        if (id != "nl-peer")
            return reply(res, 404, {{"error", "Server not found"}});
        reply(res, 200, {{"config_string", config}, {"server_id", id}, {"server_ip", sim::peer_host}});
    });
    s.Post("/api/v1/connection/disconnect", [signed_in, &record](const httplib::Request& req, httplib::Response& res) {
        if (!signed_in(req, res))
            return;
        std::lock_guard guard(record.lock);
        record.disconnects++;
        reply(res, 200, {{"message", "Disconnected"}});
    });
}

std::string read_text(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The processes whose parent is parent and whose name starts so.
std::vector<pid_t> children_named(pid_t parent, const std::string& name)
{
    std::vector<pid_t> found;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string id = entry.path().filename().string();
        if (id.find_first_not_of("0123456789") != std::string::npos)
            continue;
        std::string stat = read_text(entry.path() / "stat");
        auto open = stat.find(" ("), close = stat.rfind(')');
        if (open == std::string::npos || close == std::string::npos || close + 4 > stat.size())
            continue;
        int ppid = 0;
        if (std::sscanf(stat.c_str() + close + 2, "%*c %d", &ppid) == 1 && ppid == parent
            && stat.compare(open + 2, name.size(), name) == 0)
            found.push_back(std::stoi(id));
    }
    return found;
}

bool wait_for_file(const fs::path& path, std::chrono::milliseconds limit)
{
    return sim::wait_until([&] { return fs::exists(path); }, limit);
}

class EndToEnd : public ::testing::Test {
protected:
    sim::Machine machine;
    ServiceRecord record;
    std::unique_ptr<HttpsTestService> service;
    pid_t xvfb = -1;
    pid_t bus = -1;
    WebDriver driver;
    Session session;
    bool booted = false;

    void SetUp() override
    {
        ASSERT_EQ(geteuid(), 0u) << "the simulated machine needs root";
        booted = true;
        machine = sim::boot_machine({});
        fs::remove_all(work); // each test starts signed out, with nothing of an earlier one
        fs::create_directories(work / "home");
        fs::create_directories(work / "runtime");
        fs::permissions(work / "runtime", fs::perms::owner_all);
        fs::create_directories(artifacts);

        // The application trusts only the CA compiled into it: this service's.
        service = std::make_unique<HttpsTestService>(
            [this](httplib::Server& s) { add_routes(s, record, sim::client_config(machine)); }, TARVEX_E2E_SERVICE_PORT);
        fs::create_directories(compiled_ca_file.parent_path());
        fs::copy_file(service->ca_file(), compiled_ca_file, fs::copy_options::overwrite_existing);

        // Sockets in this test's own /tmp: nothing outside the namespaces sees them.
        xvfb = spawn({"Xvfb", display, "-nolisten", "tcp", "-screen", "0", "1280x800x24"}, {}, (work / "xvfb.log").string());
        ASSERT_TRUE(wait_for_file(std::string("/tmp/.X11-unix/X") + (display + 1), 20s)) << read_text(work / "xvfb.log");
        const fs::path bus_socket = work / "bus";
        bus = spawn({"dbus-daemon", "--session", "--nofork", "--address=unix:path=" + bus_socket.string()}, {},
            (work / "bus.log").string());
        ASSERT_TRUE(wait_for_file(bus_socket, 20s)) << read_text(work / "bus.log");

        // The driver passes this environment on to the application it launches; PATH
        // already has the stand-in tools first (boot_machine).
        std::map<std::string, std::string> env{{"DISPLAY", display},
            {"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + bus_socket.string()}, {"HOME", (work / "home").string()},
            {"XDG_RUNTIME_DIR", (work / "runtime").string()}, {"XDG_DATA_HOME", ""}, {"XDG_CACHE_HOME", ""},
            {"XDG_CONFIG_HOME", ""}, {"NO_AT_BRIDGE", "1"},
            // Xvfb has no GPU: the web engine's compositor would draw through Mesa's software
            // rasterizer, which crashed the page once under a CI run, and WebDriver ends its
            // session with the page. These tests prove the flows; the page drawn without the
            // compositor is the same page. (The application's own answer to such a crash is
            // the second test.)
            {"WEBKIT_DISABLE_COMPOSITING_MODE", "1"}};
        auto d = WebDriver::start(env, (work / "driver.log").string());
        ASSERT_TRUE(d) << d.error() << "\n" << read_text(work / "driver.log");
        driver = *d;
        auto s = Session::open(driver, app_binary.string());
        ASSERT_TRUE(s) << s.error() << "\n" << read_text(work / "driver.log");
        session = *s;
        ASSERT_TRUE(eventually("return document.readyState === 'complete' && typeof window.__TARVEX__ === 'object';", 30s))
            << "the page did not load";
    }

    void TearDown() override
    {
        if (!booted)
            return;
        if (HasFailure()) {
            std::cerr << "---- driver and application:\n" << read_text(work / "driver.log") << "---- sudo.outcomes:\n"
                      << read_text(sim::state_dir / "sudo.outcomes") << "---- setup.log:\n" << sim::setup_log();
            (void)save_screenshot("e2e-failure.png");
        }
        session.close();
        driver.shut_down();
        stop(bus);
        stop(xvfb);
        if (service)
            service->stop();
        service.reset();
        sim::shutdown_machine(machine);
    }

    // True once script returns true, polled.
    bool eventually(const std::string& script, std::chrono::milliseconds limit, json args = json::array())
    {
        return sim::wait_until(
            [&] {
                auto r = session.execute(script, args);
                return r && *r == json(true);
            },
            limit);
    }

    bool present(const std::string& css, std::chrono::milliseconds limit = 30s)
    {
        return eventually("return document.querySelector(arguments[0]) !== null;", limit, json::array({css}));
    }

    // The trimmed text of the first element matching css; empty when there is none.
    std::string text_of(const std::string& css)
    {
        auto r = session.execute("const e = document.querySelector(arguments[0]); return e ? e.textContent.trim() : '';",
            json::array({css}));
        return r && r->is_string() ? r->get<std::string>() : std::string();
    }

    bool text_becomes(const std::string& css, const std::string& text, std::chrono::milliseconds limit)
    {
        return eventually("const e = document.querySelector(arguments[0]); return !!e && e.textContent.trim() === arguments[1];",
            limit, json::array({css, text}));
    }

    Result<std::string> element(const std::string& css)
    {
        auto found = session.command("POST", "/element", {{"using", "css selector"}, {"value", css}});
        if (!found)
            return fail(found.error());
        if (!found->contains(element_key))
            return fail("no element " + css);
        return (*found)[element_key].get<std::string>();
    }

    // A click through the driver: a real pointer event at the element.
    void click(const std::string& css)
    {
        auto id = element(css);
        ASSERT_TRUE(id) << id.error();
        auto clicked = session.command("POST", "/element/" + *id + "/click", json::object());
        ASSERT_TRUE(clicked) << css << ": " << clicked.error();
    }

    void type(const std::string& css, const std::string& text)
    {
        auto id = element(css);
        ASSERT_TRUE(id) << id.error();
        auto typed = session.command("POST", "/element/" + *id + "/value", {{"text", text}});
        ASSERT_TRUE(typed) << css << ": " << typed.error();
    }

    // Signs in through the page and waits for the service's two servers to be listed.
    void sign_in()
    {
        ASSERT_TRUE(present("[data-screen=\"login\"]")) << "no sign-in screen";
        type("input[type=\"email\"]", email);
        type("input[type=\"password\"]", password);
        click("button[type=\"submit\"]");
        ASSERT_TRUE(present("[data-testid=\"dashboard\"]")) << "no dashboard after signing in";
        EXPECT_EQ(text_of("[data-testid=\"dash-email\"]"), email);
        ASSERT_TRUE(eventually("return document.querySelectorAll('[data-testid=\"server-entry\"]').length === 2;", 30s));
    }

    bool save_screenshot(const std::string& name)
    {
        auto png = session.screenshot_png();
        if (!png)
            return false;
        std::ofstream(artifacts / name, std::ios::binary) << *png;
        return true;
    }
};

const std::string pill = "[data-testid=\"status-pill\"]";
const std::string main_button = "[data-testid=\"main-button\"]";
const std::string rx_total = "[data-testid=\"stat-rx-total\"]";
const std::string tx_total = "[data-testid=\"stat-tx-total\"]";
const std::string peer_entry = "[data-testid=\"server-entry\"][data-id=\"nl-peer\"]";

TEST_F(EndToEnd, SignsInListsServersConnectsThroughTheTunnelAndDisconnects)
{
    sign_in();
    if (HasFatalFailure())
        return;
    auto ids = session.execute(
        "return [...document.querySelectorAll('[data-testid=\"server-entry\"]')].map((e) => e.getAttribute('data-id')).sort();");
    ASSERT_TRUE(ids);
    EXPECT_EQ(*ids, json::array({"de-outside", "nl-peer"}));
    EXPECT_EQ(text_of(pill), "НЕ ЗАЩИЩЕНО");

    // Connect to the peer: the real scripts run against the simulated machine.
    const sim::Snapshot before = sim::snapshot();
    click(peer_entry);
    ASSERT_TRUE(text_becomes("[data-testid=\"address-ip\"]", sim::peer_host, 10s));
    click(main_button);
    ASSERT_TRUE(text_becomes(pill, "ЗАЩИЩЕНО", 90s)) << "pill: " << text_of(pill);
    EXPECT_EQ(text_of(main_button), "Отключить");
    {
        std::lock_guard guard(record.lock);
        EXPECT_EQ(record.connected_servers, std::vector<std::string>{"nl-peer"});
        EXPECT_EQ(record.unauthorised, 0);
    }
    EXPECT_TRUE(sim::daemon_running());
    EXPECT_TRUE(sim::ping(sim::tunnel_peer)) << "the peer does not answer through the tunnel";

    // Traffic through the tunnel moves the counters on the dashboard (shown from the first
    // statistics on).
    ASSERT_TRUE(present(rx_total, 20s)) << "no traffic counters";
    const std::string rx_before = text_of(rx_total);
    const std::string tx_before = text_of(tx_total);
    ASSERT_FALSE(rx_before.empty());
    ASSERT_FALSE(tx_before.empty());
    std::atomic<bool> traffic{true};
    std::thread pinger([&] {
        while (traffic)
            (void)sim::ping(sim::tunnel_peer, 10, 1200);
    });
    bool moved = eventually("return document.querySelector(arguments[0]).textContent.trim() !== arguments[1]"
                            " && document.querySelector(arguments[2]).textContent.trim() !== arguments[3];",
        20s, json::array({rx_total, rx_before, tx_total, tx_before}));
    traffic = false;
    pinger.join();
    EXPECT_TRUE(moved) << "counters stayed at " << rx_before << " / " << tx_before;
    std::cout << "traffic counters: received " << rx_before << " -> " << text_of(rx_total) << ", sent " << tx_before
              << " -> " << text_of(tx_total) << "\n";
    EXPECT_TRUE(save_screenshot("e2e-connected.png"));

    // Disconnect: the page says so, the service hears of it, and the machine is as before.
    click(main_button);
    ASSERT_TRUE(text_becomes(pill, "НЕ ЗАЩИЩЕНО", 60s)) << "pill: " << text_of(pill);
    EXPECT_TRUE(sim::wait_until([] { return !sim::daemon_running(); }, 20s));
    EXPECT_TRUE(sim::wait_until([&] { return sim::snapshot() == before; }, 20s))
        << "before:\n" << sim::describe(before) << "after:\n" << sim::describe(sim::snapshot());
    EXPECT_TRUE(sim::wait_until([&] {
        std::lock_guard guard(record.lock);
        return record.disconnects == 1;
    }, 10s));
}

// The page's process dies under the window (the web engine or its software renderer
// crashed): the window loads the page again, and it comes back signed in, asking the
// service for the account and the catalogue as a fresh dashboard does. WebDriver ends its
// session with the page, so the processes and the service are what the test watches.
TEST_F(EndToEnd, APageWhoseProcessDiesIsLoadedAgainAndComesBackSignedIn)
{
    sign_in();
    if (HasFatalFailure())
        return;
    const auto apps = children_named(driver.pid, "tarvexvpn");
    ASSERT_EQ(apps.size(), 1u) << "the application is not the driver's one child";
    const auto pages = children_named(apps[0], "WebKitWebProces");
    ASSERT_FALSE(pages.empty()) << "no web process under the application";
    int profiles = 0, lists = 0;
    {
        std::lock_guard guard(record.lock);
        profiles = record.profile_requests;
        lists = record.server_lists;
    }
    for (pid_t page : pages)
        ::kill(page, SIGKILL);

    EXPECT_TRUE(sim::wait_until([&] {
        for (pid_t page : children_named(apps[0], "WebKitWebProces"))
            if (std::find(pages.begin(), pages.end(), page) == pages.end())
                return true;
        return false;
    }, 20s)) << "no new web process";
    EXPECT_TRUE(sim::wait_until([&] {
        std::lock_guard guard(record.lock);
        return record.profile_requests > profiles && record.server_lists > lists;
    }, 30s)) << "the page did not come back signed in";
    EXPECT_EQ(::kill(apps[0], 0), 0) << "the application ended with its page";
}

} // namespace
} // namespace tarvex::test
