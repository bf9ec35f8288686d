// The real application under Xvfb with a session bus, driven through WebKitWebDriver.
#include "common/process.hpp"
#include "webdriver.hpp"

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <regex>
#include <sstream>
#include <thread>

namespace tarvex::test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// These build-time paths are fixed per build; app_pid compares app_binary with each process's
// /proc exe link, so it has to match that link exactly.
const fs::path app_binary = TARVEX_APP_BINARY;
const fs::path fake_tray_host = TARVEX_FAKE_TRAY_HOST;
const fs::path artifacts = TARVEX_ARTIFACTS_DIR;

// Reads the whole file in binary mode, which keeps the NUL separators of /proc environ that
// app_pid searches for; a file that cannot be opened yields an empty string.
std::string read_text(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Polls check every 100 ms until it returns true or the limit passes, then checks one last time,
// so a condition met during the final sleep still counts; with a 5 s limit that is about 50 tries
// plus the last.
template <class Check>
bool eventually(Check check, std::chrono::milliseconds limit = std::chrono::seconds(20))
{
    auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (check())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return check();
}

// "IsViewable", "IsUnMapped", or empty when the window does not exist.
std::string map_state(const std::string& title)
{
    // xwininfo exits with failure when no window has this title, which is what makes the empty
    // result mean "no window".
    auto out = run_process({"xwininfo", "-name", title});
    if (!out || !exited_ok(*out))
        return {};
    std::smatch m;
    static const std::regex state(R"(Map State: (\w+))");
    return std::regex_search(out->out, m, state) ? m[1].str() : std::string();
}

// Returns {0, 0} when the window is missing or either field is absent, so a size test fails on the
// comparison instead of throwing from stoi.
std::pair<int, int> window_size(const std::string& title)
{
    auto out = run_process({"xwininfo", "-name", title});
    std::smatch w;
    std::smatch h;
    static const std::regex width(R"(Width: (\d+))");
    static const std::regex height(R"(Height: (\d+))");
    if (!out || !std::regex_search(out->out, w, width) || !std::regex_search(out->out, h, height))
        return {0, 0};
    return {std::stoi(w[1]), std::stoi(h[1])};
}

// One application with its own home directory (local storage, token) and a recording
// xdg-open first on PATH.
class App : public ::testing::Test {
protected:
    fs::path home;
    fs::path opened; // what the fake xdg-open was given, one argument per line
    WebDriver driver;
    Session session;

    void SetUp() override
    {
        // mkdtemp replaces the trailing XXXXXX in place, so pattern holds the created directory's
        // path afterwards.
        char pattern[] = "/tmp/tarvexvpn-apptest-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        home = pattern;
        fs::create_directories(home / "bin");
        opened = home / "opened.txt";
        // The fake xdg-open appends each argument on its own line, so a URL containing a space
        // stays on one line; the file exists only once it has run, which lets a test prove nothing
        // was opened.
        std::ofstream(home / "bin/xdg-open") << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\" >> '" << opened.string()
                                              << "'; done\n";
        // owner_all replaces the permissions with read, write and execute for the owner, which the
        // script needs to run.
        fs::permissions(home / "bin/xdg-open", fs::perms::owner_all);
        fs::create_directories(artifacts);
    }

    void TearDown() override
    {
        // Looked up before the session is closed, since once the application has ended there is no
        // /proc entry left to match.
        pid_t pid = app_pid();
        session.close();
        driver.shut_down();
        // The next test must not find this one's window.
        if (pid > 0 && !eventually([&] { return kill(pid, 0) != 0; }, std::chrono::seconds(10)))
            kill(pid, SIGKILL);
        // The error_code overload keeps a failed cleanup from throwing out of TearDown.
        std::error_code ec;
        fs::remove_all(home, ec);
    }

    std::map<std::string, std::string> app_env() const
    {
        // The bin directory comes first on PATH so the recording xdg-open is found before the
        // system's; the XDG variables are set empty, which the XDG base-directory rules treat as
        // unset, so data lands under the test's HOME.
        return {{"HOME", home.string()}, {"PATH", (home / "bin").string() + ":" + std::getenv("PATH")},
            {"XDG_DATA_HOME", ""}, {"XDG_CACHE_HOME", ""}, {"XDG_CONFIG_HOME", ""}};
    }

    void launch()
    {
        // The driver is started only when its pid is not positive, so a second launch in one test
        // reuses it.
        if (driver.pid <= 0) {
            auto d = WebDriver::start(app_env(), (home / "driver.log").string());
            ASSERT_TRUE(d) << d.error();
            driver = *d;
        }
        // Opening the session starts the application binary itself; on failure the driver's log is
        // printed with the error.
        auto s = Session::open(driver, app_binary.string());
        ASSERT_TRUE(s) << s.error() << "\n" << read_text(home / "driver.log");
        session = *s;
        // Ready means the document finished loading and the page bridge object exists on window.
        bool ready = eventually([&] {
            auto r = session.execute("return document.readyState === 'complete' && typeof window.__TARVEX__ === 'object';");
            return r && *r == json(true);
        });
        ASSERT_TRUE(ready) << "the page did not load";
    }

    // Sends the key press to this test's window itself: without a window manager the
    // keyboard focus is not reliably the window's.
    void press_in_window(const std::string& keys) const
    {
        // Both --pid and --name must match, so another test's or a stray window with the same
        // title is not picked; the first matching window id is used.
        auto found = run_process({"xdotool", "search", "--all", "--pid", std::to_string(app_pid()), "--name", "^Tarvex VPN$"});
        ASSERT_TRUE(found && exited_ok(*found)) << "no window of this test's application";
        std::string window = found->out.substr(0, found->out.find('\n'));
        // Focused, xdotool types through XTEST like a keyboard; otherwise it would send
        // synthetic events, which the web view ignores.
        (void)run_process({"xdotool", "windowfocus", window});
        (void)run_process({"xdotool", "key", "--window", window, keys});
    }

    // The application's process: the one running our binary with this test's home.
    pid_t app_pid() const
    {
        // Entries that are not processes or not readable make read_symlink fail through ec and
        // give an empty path, so they are skipped.
        for (const auto& entry : fs::directory_iterator("/proc")) {
            std::error_code ec;
            if (fs::read_symlink(entry.path() / "exe", ec) != app_binary)
                continue;
            std::string environ = read_text(entry.path() / "environ");
            // Environ entries are NUL-separated; appending '\0' keeps a HOME that merely starts
            // with this path from matching.
            if (environ.find("HOME=" + home.string() + '\0') != std::string::npos)
                return std::stoi(entry.path().filename().string());
        }
        // -1 when no such process exists; callers check for a positive pid.
        return -1;
    }
};

TEST_F(App, WindowOpensOnTheEmbeddedPage)
{
    launch();
    auto href = session.execute("return location.href;");
    ASSERT_TRUE(href) << href.error();
    EXPECT_EQ(*href, json("tarvex://localhost/index.html"));
    EXPECT_EQ(*session.execute("return document.title;"), json("TarvexVPN"));
    // 900 by 580 is the configured inner size; with resizing off the view's size request is
    // exactly that, so the window is that size too.
    EXPECT_EQ(window_size("Tarvex VPN"), std::make_pair(900, 580));
    EXPECT_EQ(map_state("Tarvex VPN"), "IsViewable");
    // Not resizable: the size hints pin the window to its size.
    auto hints = run_process({"xprop", "-name", "Tarvex VPN", "WM_NORMAL_HINTS"});
    ASSERT_TRUE(hints && exited_ok(*hints));
    // Equal minimum and maximum sizes are how the hints pin a non-resizable window.
    EXPECT_NE(hints->out.find("minimum size: 900 by 580"), std::string::npos) << hints->out;
    EXPECT_NE(hints->out.find("maximum size: 900 by 580"), std::string::npos) << hints->out;

    // Let the page settle, then keep what the window shows.
    std::this_thread::sleep_for(std::chrono::seconds(2));
    // Everything the page loaded came from the application's own scheme.
    auto foreign = session.execute(
        "return performance.getEntriesByType('resource').map((e) => e.name).filter((n) => !n.startsWith('tarvex://'));");
    ASSERT_TRUE(foreign);
    EXPECT_EQ(*foreign, json::array()) << "the page loaded from the network";
    auto page = session.screenshot_png();
    ASSERT_TRUE(page) << page.error();
    // A PNG file starts with one byte and then the letters PNG, so bytes 1 to 3 identify it.
    EXPECT_EQ(page->substr(1, 3), "PNG");
    std::ofstream(artifacts / "app-page.png", std::ios::binary) << *page;
    auto shot = run_process({"import", "-window", "root", (artifacts / "app-window.png").string()});
    ASSERT_TRUE(shot && exited_ok(*shot));
    // Over 1000 bytes only shows the root screenshot is a real image, not its content.
    EXPECT_GT(fs::file_size(artifacts / "app-window.png"), 1000u);
}

TEST_F(App, SchemeServesFilesWithTypesAndFallsBackToTheEntry)
{
    launch();
    // On rejection done receives a string, so the is_array check below fails and prints the error.
    auto probe = session.execute_async(
        "const done = arguments[0];"
        "const get = (p) => fetch(p).then(async (r) => [r.status, r.headers.get('content-type'), await r.text()]);"
        "Promise.all([get('/index.html'), get('/favicon.svg'), get('/a/deep/link')]).then(done, (e) => done(String(e)));");
    ASSERT_TRUE(probe) << probe.error();
    ASSERT_TRUE(probe->is_array()) << probe->dump();
    const json& entry = (*probe)[0];
    EXPECT_EQ(entry[0], 200);
    EXPECT_EQ(entry[1], "text/html");
    // The test expects both /favicon.svg and the deep link to come back as the entry's bytes with
    // an HTML type, that is, through the fallback.
    for (int i : {1, 2}) {
        EXPECT_EQ((*probe)[i][1], "text/html");
        EXPECT_EQ((*probe)[i][2], entry[2]) << "fallback " << i << " is not the entry";
    }
    auto script = session.execute_async(
        "const done = arguments[0]; const s = document.querySelector('script[src]');"
        "if (!s) { done('inline'); return; }"
        "fetch(s.src).then((r) => done(r.headers.get('content-type')), (e) => done(String(e)));");
    ASSERT_TRUE(script);
    // A page with only inline scripts has no script file to check, so the type check is skipped.
    if (*script != json("inline")) {
        EXPECT_EQ(*script, json("text/javascript"));
    }
}

TEST_F(App, PageCallsTheCoreAndGetsAnswersAndPlainTextFailures)
{
    launch();
    // A successful call comes back as an object with "ok"; failures come back with type "string"
    // and an error text naming the unknown command or the wrongly typed argument.
    auto status = invoke_in_page(session, "get_connection_status", json::object());
    ASSERT_TRUE(status) << status.error();
    EXPECT_EQ(*status, (json{{"ok", false}}));

    auto unknown = invoke_in_page(session, "Login", {{"email", "a@b.c"}, {"password", "x"}});
    ASSERT_TRUE(unknown);
    EXPECT_EQ((*unknown)["type"], "string");
    EXPECT_NE((*unknown)["error"].get<std::string>().find("Login"), std::string::npos);

    auto mistyped = invoke_in_page(session, "ping_server", {{"ip", 5}});
    ASSERT_TRUE(mistyped);
    EXPECT_EQ((*mistyped)["type"], "string");
    EXPECT_NE((*mistyped)["error"].get<std::string>().find("ip"), std::string::npos);
}

TEST_F(App, UrlOpeningFollowsTheRule)
{
    launch();
    // Neither non-web address may reach the opener: each is refused with its own address in the
    // message, and the record file must not exist.
    for (const char* url : {"x-apple.systempreferences:com.apple.preference.network", "ms-settings:network-vpn"}) {
        auto refused = invoke_in_page(session, "plugin:opener|open_url", {{"url", url}});
        ASSERT_TRUE(refused) << refused.error();
        EXPECT_EQ((*refused)["type"], "string") << url;
        EXPECT_NE((*refused)["error"].get<std::string>().find(url), std::string::npos);
    }
    EXPECT_FALSE(fs::exists(opened));

    // The space in the URL checks that the address reaches xdg-open as one unchanged argument.
    auto accepted = invoke_in_page(session, "plugin:opener|open_url", {{"url", "https://example.org/dashboard?a=1 b"}});
    ASSERT_TRUE(accepted) << accepted.error();
    EXPECT_EQ(*accepted, (json{{"ok", nullptr}}));
    EXPECT_EQ(read_text(opened), "https://example.org/dashboard?a=1 b\n");
}

TEST_F(App, LocalStorageSurvivesARestart)
{
    launch();
    auto stored = session.execute("localStorage.setItem('tarvexvpn-apptest', 'kept'); return localStorage.getItem('tarvexvpn-apptest');");
    ASSERT_TRUE(stored) << stored.error();
    ASSERT_EQ(*stored, json("kept"));
    // Quit the way a user does, then start again.
    std::this_thread::sleep_for(std::chrono::seconds(1));
    pid_t pid = app_pid();
    ASSERT_GT(pid, 0);
    // Ctrl+Q goes to the window, where the shell's key handler ends the event loop.
    press_in_window("ctrl+q");
    ASSERT_TRUE(eventually([&] { return kill(pid, 0) != 0; })) << "the application did not quit on Ctrl+Q";
    // The session ended with the application; clearing its id marks it as gone.
    session.id.clear();
    driver.shut_down(); // it still counts the ended session as active
    // The relaunch uses the same HOME, so the data directory, and with it local storage, is the
    // one written before.
    launch();
    EXPECT_EQ(*session.execute("return localStorage.getItem('tarvexvpn-apptest');"), json("kept"));
    EXPECT_TRUE(fs::exists(home / ".local/share/com.tarvexvpn.app"));
}

// Presses a chord like "ctrl+shift+z" through WebDriver's key actions, which reach the
// web view as key events of the window.
Result<json> press(Session& session, const std::string& chord)
{
    // WebDriver key codes for the named keys; any other part is sent as its literal character.
    static const std::map<std::string, std::string> named = {
        {"ctrl", "\uE009"}, {"shift", "\uE008"}, {"end", "\uE010"}};
    std::vector<std::string> keys;
    std::istringstream parts(chord);
    for (std::string part; std::getline(parts, part, '+');)
        keys.push_back(named.contains(part) ? named.at(part) : part);
    json steps = json::array();
    for (const auto& k : keys)
        steps.push_back({{"type", "keyDown"}, {"value", k}});
    for (auto it = keys.rbegin(); it != keys.rend(); ++it)
        steps.push_back({{"type", "keyUp"}, {"value", *it}});
    return session.command("POST", "/actions", {{"actions", json::array({{{"type", "key"}, {"id", "keyboard"}, {"actions", steps}}})}});
}

TEST_F(App, EditingShortcutsWorkInTextFields)
{
    launch();
    // Takes the first text-like input, empties it and focuses it, and reports whether focus
    // actually moved there.
    auto field = session.execute(
        "const f = document.querySelector('input[type=text], input[type=email], input:not([type])');"
        "if (!f) return false; f.value = ''; f.focus(); return document.activeElement === f;");
    ASSERT_TRUE(field) << field.error();
    ASSERT_EQ(*field, json(true)) << "the page has no text field";
    // A failed script gives null, so the comparison fails instead of throwing.
    auto value = [&] { return session.execute("return document.activeElement.value;").value_or(json()); };
    // Trace: typing gives "hi"; select all and copy, End, paste gives "hihi"; undo returns "hi",
    // redo "hihi"; select all and cut empties it, and paste restores "hihi" from the cut text.
    const std::vector<std::pair<std::string, std::string>> steps = {
        {"h", "h"}, {"i", "hi"},
        {"ctrl+a", "hi"}, {"ctrl+c", "hi"}, {"end", "hi"}, {"ctrl+v", "hihi"},
        {"ctrl+z", "hi"}, {"ctrl+shift+z", "hihi"},
        {"ctrl+a", "hihi"}, {"ctrl+x", ""}, {"ctrl+v", "hihi"},
    };
    for (const auto& [chord, expected] : steps) {
        // WebDriver's key actions enter the engine below GTK, where undo and redo are not
        // bound: those two go to the window as key events, as a keyboard sends them.
        if (chord == "ctrl+z" || chord == "ctrl+shift+z") {
            press_in_window(chord);
        } else {
            auto pressed = press(session, chord);
            ASSERT_TRUE(pressed) << chord << ": " << pressed.error();
        }
        EXPECT_TRUE(eventually([&] { return value() == json(expected); }, std::chrono::seconds(5)))
            << "after " << chord << ": " << value().dump() << ", expected \"" << expected << "\"";
    }
}

// With a tray host on the session bus the indicator registers, and its menu items are
// driven over D-Bus as a desktop would.
class AppWithTray : public App {
protected:
    // -1 until the tray host is spawned.
    pid_t host = -1;
    fs::path registered;
    std::string item_bus;
    std::string menu_path;

    void SetUp() override
    {
        App::SetUp();
        registered = home / "registered.txt";
        host = spawn({fake_tray_host.string(), registered.string()}, {}, (home / "host.log").string());
        ASSERT_GT(host, 0);
        // Waits until the watcher name is owned on the session bus, so the application finds a
        // host to register with when it starts.
        ASSERT_TRUE(eventually([] {
            auto r = run_process({"gdbus", "call", "--session", "--dest", "org.freedesktop.DBus", "--object-path",
                "/org/freedesktop/DBus", "--method", "org.freedesktop.DBus.NameHasOwner", "org.kde.StatusNotifierWatcher"});
            return r && r->out.find("true") != std::string::npos;
        }));
    }

    void TearDown() override
    {
        App::TearDown();
        stop(host);
    }

    std::string item_property(const std::string& path, const std::string& name)
    {
        auto r = run_process({"gdbus", "call", "--session", "--dest", item_bus, "--object-path", path, "--method",
            "org.freedesktop.DBus.Properties.Get", "org.kde.StatusNotifierItem", name});
        return r ? r->out : std::string();
    }

    void find_menu()
    {
        // The fake host writes the registration as one line: the item's bus name, then its object
        // path or another token.
        ASSERT_TRUE(eventually([&] { return fs::exists(registered) && !read_text(registered).empty(); }));
        std::string line = read_text(registered);
        std::istringstream fields(line);
        std::string item;
        fields >> item_bus >> item;
        // When the second field is not an object path, the default item path is used.
        std::string item_path = item.starts_with("/") ? item : "/StatusNotifierItem";
        EXPECT_NE(item_property(item_path, "Title").find("Tarvex VPN"), std::string::npos);
        std::smatch m;
        std::string menu = item_property(item_path, "Menu");
        // The Menu property prints as a quoted object path; the first quoted path is taken.
        ASSERT_TRUE(std::regex_search(menu, m, std::regex(R"('(/[^']*)')"))) << menu;
        menu_path = m[1];
    }

    std::string layout()
    {
        // Parent 0 with depth -1 and no property filter returns the whole menu tree in one call.
        auto r = run_process({"gdbus", "call", "--session", "--dest", item_bus, "--object-path", menu_path, "--method",
            "com.canonical.dbusmenu.GetLayout", "0", "int32 -1", "@as []"});
        return r ? r->out : std::string();
    }

    void click(int id, bool expect_reply = true)
    {
        // A "clicked" event with empty data and timestamp 0.
        auto r = run_process({"gdbus", "call", "--session", "--dest", item_bus, "--object-path", menu_path, "--method",
            "com.canonical.dbusmenu.Event", std::to_string(id), "'clicked'", "<''>", "uint32 0"});
        // Without an expected reply the result is ignored, because quitting may end the process
        // before it answers.
        if (expect_reply) {
            ASSERT_TRUE(r && exited_ok(*r)) << (r ? r->err : r.error());
        }
    }

    // The dbusmenu id of the item with this label.
    int item_id(const std::string& label)
    {
        std::string text = layout();
        // Captures each item's id and label; [^}]* keeps the label inside the same item's property
        // dictionary.
        std::regex item(R"(\((\d+), \{[^}]*'label': <'([^']*)'>)");
        for (auto it = std::sregex_iterator(text.begin(), text.end(), item); it != std::sregex_iterator(); ++it)
            if ((*it)[2] == label)
                return std::stoi((*it)[1]);
        return -1;
    }
};

TEST_F(AppWithTray, MenuHasTheItemsInOrderAndDrivesTheApplication)
{
    launch();
    find_menu();
    std::string text = layout();
    // Positions in the layout text, compared below to check the menu order.
    auto toggle = text.find("'Подключиться'");
    auto separator = text.find("'separator'");
    auto show = text.find("'Показать окно'");
    auto quit = text.find("'Выход'");
    ASSERT_NE(toggle, std::string::npos) << text;
    ASSERT_NE(separator, std::string::npos) << text;
    ASSERT_NE(show, std::string::npos) << text;
    ASSERT_NE(quit, std::string::npos) << text;
    EXPECT_TRUE(toggle < separator && separator < show && show < quit) << text;

    // "Подключиться" reaches every listener in the page, with a null payload.
    ASSERT_TRUE(session.execute("window.__seen = []; return window.__TARVEX__.listen('tray-toggle-vpn', (e) => window.__seen.push(e)).then(() => true);"));
    click(item_id("Подключиться"));
    ASSERT_TRUE(eventually([&] {
        auto seen = session.execute("return window.__seen;");
        return seen && seen->size() == 1;
    }));
    auto seen = session.execute("return window.__seen[0];");
    EXPECT_EQ((*seen)["event"], "tray-toggle-vpn");
    EXPECT_TRUE((*seen)["payload"].is_null());

    // Ctrl+W hides the window; the tray brings it back; an unlistened event is not delivered.
    press_in_window("ctrl+w");
    ASSERT_TRUE(eventually([] { return map_state("Tarvex VPN") == "IsUnMapped"; })) << "Ctrl+W did not hide the window";
    // The web view tells the page it is hidden, and the page then holds every animation.
    EXPECT_TRUE(eventually([&] {
        auto state = session.execute("return [document.visibilityState, document.documentElement.classList.contains('page-hidden')];");
        return state && *state == json::array({"hidden", true});
    })) << "the hidden window's page does not report itself hidden";
    // Listening to 'x' and undoing it at once, then emptying __seen, leaves only the tray
    // listener, so exactly one entry must arrive after the click.
    ASSERT_TRUE(session.execute("return window.__TARVEX__.listen('x', () => {}).then((un) => { un(); window.__seen = []; return true; });"));
    click(item_id("Подключиться")); // works while hidden
    ASSERT_TRUE(eventually([&] {
        auto n = session.execute("return window.__seen.length;");
        return n && *n == json(1);
    }));
    click(item_id("Показать окно"));
    ASSERT_TRUE(eventually([] { return map_state("Tarvex VPN") == "IsViewable"; })) << "\"show\" did not bring the window back";
    EXPECT_TRUE(eventually([&] {
        auto state = session.execute("return document.visibilityState;");
        return state && *state == json("visible");
    }));

    pid_t pid = app_pid();
    ASSERT_GT(pid, 0);
    click(item_id("Выход"), false); // the application may end before it replies
    EXPECT_TRUE(eventually([&] { return kill(pid, 0) != 0; })) << "\"quit\" did not end the application";
    // The application has ended, so the session id is cleared.
    session.id.clear();
}

} // namespace
} // namespace tarvex::test
