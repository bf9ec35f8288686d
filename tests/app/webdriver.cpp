/*
 * Drives WebKitWebDriver over its HTTP JSON protocol for tests. WebDriver::start picks a loopback
 * port, spawns the driver with a merged environment and polls /status until it is ready.
 * Session::open posts capabilities naming the application binary and keeps the session id that
 * comes back. Each later command goes through http() to /session/<id><path>, and the reply's
 * "value" field is unwrapped. shut_down and close release the process and the session.
 */
#include "webdriver.hpp"

#include "common/base64.hpp"

#include <chrono>
#include <csignal>
#include <curl/curl.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace tarvex::test {

using nlohmann::json;

namespace {

// The curl write callback: it appends each chunk to the std::string given as WRITEDATA. It returns
// the full byte count, because returning less would make curl abort the transfer.
size_t collect(char* data, size_t size, size_t count, void* out)
{
    static_cast<std::string*>(out)->append(data, size * count);
    return size * count;
}

// Transport errors, replies that are not JSON and HTTP 400 or above become failures. The status is
// checked after parsing, so a driver error reports its JSON. A reply without "value" yields JSON
// null.
Result<json> http(const std::string& method, const std::string& url, const json& body)
{
    CURL* curl = curl_easy_init();
    std::string reply;
    // A null body becomes an empty payload, and only POST sends a payload at all.
    std::string payload = body.is_null() ? std::string() : body.dump();
    curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method.c_str());
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    if (method == "POST")
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, payload.c_str());
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &reply);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, 120L);
    CURLcode rc = curl_easy_perform(curl);
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    curl_slist_free_all(headers);
    curl_easy_cleanup(curl);
    if (rc != CURLE_OK)
        return fail(std::string("webdriver: ") + curl_easy_strerror(rc));
    // Parses with exceptions off: input that is not JSON comes back discarded instead of throwing.
    json parsed = json::parse(reply, nullptr, false);
    if (parsed.is_discarded())
        return fail("webdriver: not JSON: " + reply);
    if (status >= 400)
        return fail("webdriver: " + parsed.dump());
    return parsed.value("value", json());
}

// Binding to port 0 lets the kernel choose a port, which getsockname reads back. The socket is
// closed before the driver binds that port.
int free_port()
{
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    close(fd);
    return ntohs(addr.sin_port);
}

} // namespace

// Starts from the caller's environ and overlays env, where an empty value removes the variable.
// For example, {"XDG_DATA_HOME", ""} leaves it out of the child. The char* arrays point into
// env_text and args, which outlive posix_spawnp. Returns -1 if the spawn fails.
pid_t spawn(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env, const std::string& log)
{
    std::map<std::string, std::string> merged;
    for (char** e = environ; *e; ++e) {
        std::string kv = *e;
        auto eq = kv.find('=');
        if (eq != std::string::npos)
            merged[kv.substr(0, eq)] = kv.substr(eq + 1);
    }
    for (const auto& [k, v] : env) {
        if (v.empty())
            merged.erase(k);
        else
            merged[k] = v;
    }
    std::vector<std::string> env_text;
    for (const auto& [k, v] : merged)
        env_text.push_back(k + "=" + v);
    std::vector<char*> envp;
    for (auto& e : env_text)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<std::string> args = argv;
    std::vector<char*> argp;
    for (auto& a : args)
        argp.push_back(a.data());
    argp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child's stdout is opened on log in append mode, and stderr is duplicated onto it, so
    // both streams go to one file.
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t pid = -1;
    if (posix_spawnp(&pid, argp[0], &actions, nullptr, argp.data(), envp.data()) != 0)
        pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

// After SIGTERM it polls 50 times at 100 ms, about 5 s. It then sends SIGKILL and waits, so the
// child is always reaped. A pid of zero or less is ignored.
void stop(pid_t pid)
{
    if (pid <= 0)
        return;
    kill(pid, SIGTERM);
    for (int i = 0; i < 50; ++i) {
        if (waitpid(pid, nullptr, WNOHANG) == pid)
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
}

// Polls /status up to 100 times at 100 ms, about 10 s, until value.ready is true. If it never is,
// the driver is stopped before failing.
Result<WebDriver> WebDriver::start(const std::map<std::string, std::string>& env, const std::string& log)
{
    WebDriver d;
    d.port = free_port();
    d.pid = spawn({"WebKitWebDriver", "--port=" + std::to_string(d.port)}, env, log);
    if (d.pid <= 0)
        return fail("cannot start WebKitWebDriver");
    for (int i = 0; i < 100; ++i) {
        auto status = http("GET", "http://127.0.0.1:" + std::to_string(d.port) + "/status", nullptr);
        if (status && status->value("ready", false))
            return d;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    d.shut_down();
    return fail("WebKitWebDriver did not become ready");
}

void WebDriver::shut_down()
{
    stop(pid);
    pid = -1;
}

// A missing sessionId leaves id empty, which close then treats as no session.
Result<Session> Session::open(const WebDriver& driver, const std::string& binary)
{
    json caps = {{"capabilities", {{"alwaysMatch", {{"webkitgtk:browserOptions", {{"binary", binary}, {"args", json::array()}}}}}}}};
    auto created = http("POST", "http://127.0.0.1:" + std::to_string(driver.port) + "/session", caps);
    if (!created)
        return fail(created.error());
    return Session{driver.port, created->value("sessionId", "")};
}

Result<json> Session::command(const std::string& method, const std::string& path, const json& body)
{
    return http(method, "http://127.0.0.1:" + std::to_string(port) + "/session/" + id + path, body);
}

Result<json> Session::execute(const std::string& script, json args)
{
    return command("POST", "/execute/sync", {{"script", script}, {"args", std::move(args)}});
}

Result<json> Session::execute_async(const std::string& script, json args)
{
    return command("POST", "/execute/async", {{"script", script}, {"args", std::move(args)}});
}

// WebKit takes the screenshot after the page's next paint, and a page drawn without GL that
// is at rest never paints again. So a few invisible repaints are started first: a transparent
// dot whose colour changes for ten frames, then goes.
Result<std::string> Session::screenshot_png()
{
    constexpr char repaint[] =
        "const dot = document.createElement('div');"
        "dot.style.cssText = 'position:fixed;left:0;top:0;width:1px;height:1px;pointer-events:none';"
        "document.documentElement.appendChild(dot);"
        "let frames = 0;"
        "const step = () => {"
        "  dot.style.backgroundColor = frames % 2 ? 'rgba(0,0,0,0)' : 'rgba(0,0,0,0.001)';"
        "  if (++frames < 10) requestAnimationFrame(step); else dot.remove();"
        "};"
        "requestAnimationFrame(step);";
    if (auto started = execute(repaint); !started)
        return fail(started.error());
    auto shot = command("GET", "/screenshot");
    if (!shot)
        return fail(shot.error());
    if (!shot->is_string())
        return fail("webdriver: no screenshot");
    return base64_decode(shot->get<std::string>());
}

// Clearing id makes a second close send nothing, and the DELETE result is ignored.
void Session::close()
{
    if (!id.empty())
        (void)command("DELETE", "");
    id.clear();
}

// Both promise outcomes call done, so the result always settles with either ok or error, together
// with the error's typeof.
Result<json> invoke_in_page(Session& session, const std::string& name, const json& args)
{
    return session.execute_async(
        "const [name, args, done] = arguments;"
        "window.__TARVEX__.invoke(name, args).then((v) => done({ok: v}), (e) => done({error: e, type: typeof e}));",
        json::array({name, args}));
}

} // namespace tarvex::test
