// Drives the demo without a display: starts the application under WebKitWebDriver, signs
// in to the demo service, saves the signed-in dashboard, connects to the first server,
// waits for traffic through the tunnel, saves the connected dashboard and disconnects.
// Run by scripts/demo.sh inside the demo's client namespace, with DISPLAY and a session
// bus already set.
//
//   demo_driver APP EMAIL PASSWORD SHOT_DIR LOG [SECONDS]
//
// SECONDS: how long to stay connected after the screenshot (default 0).
// Prints one line with the tunnel's counters; exits 1 with the reason on any failure.
#include "tests/app/webdriver.hpp"
#include "tests/support/wait_until.hpp"

#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

using nlohmann::json;
using namespace tarvex;
using namespace tarvex::test;
using namespace std::chrono_literals;

namespace {

const char* const element_key = "element-6066-11e4-a52e-4f735466cecf";

bool wait_until(const std::function<bool()>& done, std::chrono::seconds limit)
{
    return tarvex::test::wait_until(done, limit, 200ms);
}

struct Demo {
    Session session;
    std::string shot_dir;

    bool eventually(const std::string& script, std::chrono::seconds limit, const json& args = json::array())
    {
        return wait_until([&] {
            auto r = session.execute(script, args);
            return r && *r == json(true);
        }, limit);
    }

    bool state_is(const std::string& state, std::chrono::seconds limit)
    {
        return eventually("const d = document.querySelector('[data-testid=\"dashboard\"]');"
                          "return !!d && !d.hidden && d.getAttribute('data-state') === arguments[0];",
            limit, json::array({state}));
    }

    Status act(const std::string& css, const std::string& what, const json& body)
    {
        auto found = session.command("POST", "/element", {{"using", "css selector"}, {"value", css}});
        if (!found || !found->contains(element_key))
            return fail("no element " + css);
        auto done = session.command("POST", "/element/" + (*found)[element_key].get<std::string>() + "/" + what, body);
        if (!done)
            return fail(css + ": " + done.error());
        return {};
    }

    Status save(const std::string& name)
    {
        auto png = session.screenshot_png();
        if (!png)
            return fail("screenshot: " + png.error());
        std::ofstream(shot_dir + "/" + name, std::ios::binary) << *png;
        return {};
    }

    Result<json> stats()
    {
        auto r = invoke_in_page(session, "get_connection_stats", json::object());
        if (!r || !r->contains("ok"))
            return fail("get_connection_stats: " + (r ? r->dump() : r.error()));
        return (*r)["ok"];
    }
};

Status run(Demo& demo, const std::string& email, const std::string& password, int hold_seconds)
{
    if (!demo.eventually("return document.readyState === 'complete' && typeof window.__TARVEX__ === 'object'"
                         " && document.querySelector('[data-screen=\"login\"]') !== null;",
            60s))
        return fail("the sign-in screen did not appear");
    if (auto s = demo.act("input[type=\"email\"]", "value", {{"text", email}}); !s)
        return s;
    if (auto s = demo.act("input[type=\"password\"]", "value", {{"text", password}}); !s)
        return s;
    if (auto s = demo.act("button[type=\"submit\"]", "click", json::object()); !s)
        return s;
    if (!demo.state_is("disconnected", 30s))
        return fail("no dashboard after signing in");
    if (!demo.eventually("return document.querySelectorAll('[data-testid=\"server-entry\"]').length > 0;", 30s))
        return fail("no servers listed");
    std::this_thread::sleep_for(2s); // the latency probes' first answers
    if (auto s = demo.save("demo-signed-in.png"); !s)
        return s;

    // An entry that cannot be chosen keeps its place in the list (its button disabled), and
    // the order follows the latency answers: the first button that can be chosen is clicked.
    if (auto s = demo.act("[data-testid=\"server-choose\"]:not([disabled])", "click", json::object()); !s)
        return s;
    if (!demo.eventually("return document.querySelector('[data-testid=\"address-ip\"]').textContent.trim() !== '\u2014';", 10s))
        return fail("the chosen server did not show as selected");
    if (auto s = demo.act("[data-testid=\"main-button\"]", "click", json::object()); !s)
        return s;
    if (!demo.state_is("connected", 90s))
        return fail("the dashboard did not show the connection");
    // The demo script sends requests through the tunnel all along.
    json counters;
    bool moved = wait_until([&] {
        auto s = demo.stats();
        if (!s)
            return false;
        counters = *s;
        return counters.value("download_bytes", 0) > 0 && counters.value("upload_bytes", 0) > 0;
    }, 30s);
    if (!moved)
        return fail("no traffic through the tunnel: " + counters.dump());
    if (!demo.eventually("return document.querySelector('[data-testid=\"stat-rx-total\"]') !== null;", 20s))
        return fail("the dashboard shows no counters");
    std::this_thread::sleep_for(3s); // the timer and the rates move
    if (auto s = demo.save("demo-connected.png"); !s)
        return s;
    if (auto s = demo.stats())
        counters = *s;
    std::printf("counters while connected: received %llu bytes, sent %llu bytes\n",
        counters.value("download_bytes", 0ULL), counters.value("upload_bytes", 0ULL));
    std::fflush(stdout);
    for (int i = 0; i < hold_seconds; i++) {
        if (!demo.session.execute("return true;"))
            return fail("the application ended while connected");
        std::this_thread::sleep_for(1s);
    }

    if (auto s = demo.act("[data-testid=\"main-button\"]", "click", json::object()); !s)
        return s;
    if (!demo.state_is("disconnected", 60s))
        return fail("the dashboard did not show the disconnection");
    return {};
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 6 && argc != 7) {
        std::fprintf(stderr, "usage: demo_driver APP EMAIL PASSWORD SHOT_DIR LOG [SECONDS]\n");
        return 2;
    }
    auto driver = WebDriver::start({}, argv[5]);
    if (!driver) {
        std::fprintf(stderr, "demo_driver: %s\n", driver.error().c_str());
        return 1;
    }
    auto session = Session::open(*driver, argv[1]);
    if (!session) {
        std::fprintf(stderr, "demo_driver: %s\n", session.error().c_str());
        driver->shut_down();
        return 1;
    }
    Demo demo{*session, argv[4]};
    Status outcome = run(demo, argv[2], argv[3], argc == 7 ? std::atoi(argv[6]) : 0);
    if (!outcome)
        (void)demo.save("demo-failure.png");
    demo.session.close();
    driver->shut_down();
    if (!outcome) {
        std::fprintf(stderr, "demo_driver: %s\n", outcome.error().c_str());
        return 1;
    }
    std::fflush(stdout);
    return 0;
}
