// Calls from the page arrive as script messages with a reply. The reply is kept until
// the answer comes back, usually from an executor thread, and is always given on the
// main thread: nothing else touches WebKit.
#include "shell/bridge_script.hpp"
#include "shell/gtk/gtk_shell.hpp"

#include <atomic>
#include <memory>

namespace tarvex::shell::gtk {

namespace {

using nlohmann::json;

// The reply and JS context are each held by one extra reference, and the answered flag lets only
// the first answer through.
struct PendingReply {
    WebKitScriptMessageReply* reply = nullptr;
    JSCContext* js = nullptr;
    std::atomic<bool> answered{false};
};

// This is the shared_ptr deleter. It runs wherever the last copy of the Reply dies, often an
// executor thread, so the unrefs and the delete are sent to the main thread.
void release(PendingReply* p)
{
    on_main_thread([p] {
        webkit_script_message_reply_unref(p->reply);
        g_object_unref(p->js);
        delete p;
    });
}

// The page's wrapper turns this envelope into a resolved or rejected Promise.
void send_answer(PendingReply& p, const Result<json>& result)
{
    // On success this builds {"ok":true,"value":...}. On failure it builds
    // {"ok":false,"error":"..."}.
    json envelope = result ? json{{"ok", true}, {"value", *result}} : json{{"ok", false}, {"error", result.error()}};
    // With the replace handler, invalid UTF-8 in a string becomes a replacement character instead
    // of making dump throw.
    std::string text = envelope.dump(-1, ' ', false, json::error_handler_t::replace);
    // The value is created in the message's own context. WebKit takes what it needs, so the local
    // reference is dropped right after.
    JSCValue* value = jsc_value_new_from_json(p.js, text.c_str());
    webkit_script_message_reply_return_value(p.reply, value);
    g_object_unref(value);
}

Reply make_reply(WebKitScriptMessageReply* reply, JSCValue* message)
{
    // The reference to the reply and to the context are taken here. They are given back only
    // through release, once every copy of the returned Reply is gone.
    auto* raw = new PendingReply;
    raw->reply = webkit_script_message_reply_ref(reply);
    raw->js = JSC_CONTEXT(g_object_ref(jsc_value_get_context(message)));
    std::shared_ptr<PendingReply> pending(raw, release);
    return [pending](Result<json> result) {
        // exchange returns the previous value. The first answer sees false and goes on, and every
        // later answer sees true and is dropped.
        if (pending->answered.exchange(true))
            return;
        // The lambda's copy of pending keeps the reply alive until send_answer has run on the main
        // thread.
        on_main_thread([pending, result = std::move(result)] { send_answer(*pending, result); });
    };
}

// The page may only call while the view shows our own scheme.
bool shows_own_page(const WindowEntry& entry)
{
    // The URI is null before anything has loaded, and that counts as not our page.
    const char* uri = webkit_web_view_get_uri(entry.view);
    std::string prefix = entry.shell->config.scheme + "://";
    return uri && std::string_view(uri).starts_with(prefix);
}

Result<Call> read_call(const WindowEntry& entry, JSCValue* message)
{
    g_autofree char* text = jsc_value_to_json(message, 0);
    if (!text)
        return fail("the call is not JSON");
    // Without exceptions, bad text gives a discarded value. That value is not an object, so it
    // ends in the "no command name" failure.
    json parsed = json::parse(text, nullptr, false);
    if (!parsed.is_object() || !parsed.contains("name") || !parsed["name"].is_string())
        return fail("the call has no command name");
    // A call without "args" gets an empty object.
    json args = parsed.value("args", json::object());
    return Call{entry.label, parsed["name"].get<std::string>(), std::move(args)};
}

gboolean on_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply, gpointer data)
{
    auto& entry = *static_cast<WindowEntry*>(data);
    // The Reply is built first so that every path below answers the page.
    Reply answer = make_reply(reply, message);
    if (!shows_own_page(entry)) {
        answer(fail("calls are only accepted from the application's own page"));
        // TRUE is returned on every path, because each path has already answered or handed answer
        // on.
        return TRUE;
    }
    auto call = read_call(entry, message);
    if (!call) {
        answer(fail(call.error()));
        return TRUE;
    }
    auto& shell = *entry.shell;
    // A false return from on_call means the name is not handled. For example, name "ping" is
    // answered with: unknown command "ping".
    if (!shell.config.on_call || !shell.config.on_call(shell, *call, answer))
        answer(fail("unknown command \"" + call->name + "\""));
    return TRUE;
}

} // namespace

void install_bridge(WindowEntry& entry, WebKitUserContentManager* manager)
{
    // The script goes into the top frame only, at document start, so it exists before the page's
    // own scripts run.
    WebKitUserScript* script = webkit_user_script_new(bridge_script, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(manager, script);
    webkit_user_script_unref(script);
    webkit_user_content_manager_register_script_message_handler_with_reply(manager, bridge_handler_name, nullptr);
    std::string signal = std::string("script-message-with-reply-received::") + bridge_handler_name;
    // This uses the detailed signal for this handler name. The entry pointer is the callback's
    // data, so the entry must stay alive while the manager can emit.
    g_signal_connect(manager, signal.c_str(), G_CALLBACK(on_message), &entry);
}

} // namespace tarvex::shell::gtk
