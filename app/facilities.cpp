/*
 * Answers the page's non-command calls by exact name. The quick ones, restart and window dragging,
 * reply on the calling thread. The opener and the updater check their arguments there, then move
 * the reply into a task on a two-thread pool and reply from it. The shell is captured by
 * reference, so it must outlive those tasks.
 */
#include "app/facilities.hpp"

#include <asio/post.hpp>
#include <asio/thread_pool.hpp>
#include <regex>
#include <string>

namespace tarvex::app {

namespace {

using nlohmann::json;

// The opener and the updater block while they run (a browser starting, a download): they
// get threads of their own, so that no command worker ever waits for them. Like the
// command pool, it lives until the process ends.
asio::any_io_executor blocking_executor()
{
    static auto* pool = new asio::thread_pool(2);
    return pool->get_executor();
}

Result<std::string> string_argument(const shell::Call& call, const char* key)
{
    // Unlike the command readers, a null value fails here too, with the same shape of error text.
    if (!call.args.is_object() || !call.args.contains(key) || !call.args[key].is_string())
        return fail("invalid args `" + std::string(key) + "` for command `" + call.name + "`: expected a string");
    return call.args[key].get<std::string>();
}

void open_url(shell::Shell& shell, const shell::Call& call, shell::Reply& reply)
{
    auto url = string_argument(call, "url");
    if (!url) {
        reply(fail(url.error()));
        return;
    }
    // The address is checked before any thread is used, so a refused one is answered at once.
    if (!url_allowed(*url)) {
        reply(fail("Not allowed to open url " + *url));
        return;
    }
    // The opener may take a while to return: keep it off the main thread.
    asio::post(blocking_executor(), [&shell, url = std::move(*url), reply = std::move(reply)] {
        auto opened = shell.open_url(url);
        reply(opened ? Result<json>(nullptr) : fail(opened.error()));
    });
}

void check_update(const FacilityContext& ctx, shell::Reply& reply)
{
    // The updater settings are copied into the task, so it does not depend on the context once
    // posted.
    asio::post(blocking_executor(), [cfg = ctx.updater, reply = std::move(reply)] { reply(service::updater::check(cfg)); });
}

void install_update(const FacilityContext& ctx, shell::Shell& shell, const shell::Call& call, shell::Reply& reply)
{
    auto rid = string_argument(call, "rid");
    if (!rid) {
        reply(fail(rid.error()));
        return;
    }
    asio::post(blocking_executor(), [&shell, cfg = ctx.updater, rid = std::move(*rid), reply = std::move(reply)] {
        // Progress is emitted from the pool thread, hence the shell's any-thread emitter.
        auto progress = [&shell](const json& event) { shell.emit_from_any_thread(updater_progress_event, event); };
        auto installed = service::updater::download_and_install(cfg, rid, progress);
        reply(installed ? Result<json>(nullptr) : fail(installed.error()));
    });
}

} // namespace

bool url_allowed(std::string_view url)
{
    static const std::regex rule(R"(^((mailto:\w+)|(tel:\w+)|(https?://\w+)).+)");
    return std::regex_search(url.begin(), url.end(), rule);
}

bool handle_facility_call(const FacilityContext& ctx, shell::Shell& shell, const shell::Call& call, shell::Reply& reply)
{
    if (call.name == "plugin:opener|open_url") {
        open_url(shell, call, reply);
        return true;
    }
    if (call.name == "plugin:process|restart") {
        auto restarted = shell.restart(); // returns only on failure
        // A restart that reports success but still returns is answered as a failure.
        reply(fail(restarted ? "restart failed" : restarted.error()));
        return true;
    }
    if (call.name == "plugin:window|start_dragging") {
        auto dragging = shell.start_dragging(call.window);
        reply(dragging ? Result<json>(nullptr) : fail(dragging.error()));
        return true;
    }
    if (call.name == "plugin:updater|check") {
        check_update(ctx, reply);
        return true;
    }
    if (call.name == "plugin:updater|download_and_install") {
        install_update(ctx, shell, call, reply);
        return true;
    }
    // The reply is left untouched, so the caller can still answer an unknown name.
    return false;
}

} // namespace tarvex::app
