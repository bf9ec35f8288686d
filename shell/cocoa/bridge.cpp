// Calls from the page arrive as script messages with a reply handler (a block). The block
// is copied and kept until the answer comes back, usually from an executor thread, and is
// always called on the main thread: nothing else touches WebKit.
#include "shell/bridge_script.hpp"
#include "shell/cocoa/cocoa_shell.hpp"

#include <atomic>

namespace tarvex::shell::cocoa {

namespace {

using nlohmann::json;

constexpr NSInteger inject_at_document_start = 0; // WKUserScriptInjectionTimeAtDocumentStart

struct PendingReply {
    id block = nullptr; // void (^)(id reply, NSString* error)
    std::atomic<bool> answered{false};
};

// The page's wrapper turns this envelope into a resolved or rejected Promise. WebKit hands
// the reply to the page as the JavaScript form of a Foundation object, so the envelope
// goes through NSJSONSerialization.
void send_answer(PendingReply& p, const Result<json>& result)
{
    json envelope = result ? json{{"ok", true}, {"value", *result}} : json{{"ok", false}, {"error", result.error()}};
    id data = ns_data(envelope.dump(-1, ' ', false, json::error_handler_t::replace));
    id reply = send<id, id, NSUInteger, id*>(cls::NSJSONSerialization(), sel::JSONObjectWithData_options_error(), data, 0, nullptr);
    if (!reply) {
        call_block<id, id>(p.block, nullptr, ns_string("the answer cannot be handed to the page"));
        return;
    }
    call_block<id, id>(p.block, reply, nullptr);
}

// Gives a reply the core dropped without answering a failure, so the page's promise
// settles, then lets go of the block.
void release(PendingReply* p)
{
    on_main_thread([p] {
        if (!p->answered.exchange(true))
            send_answer(*p, fail("the call was dropped without an answer"));
        _Block_release(p->block);
        delete p;
    });
}

Reply make_reply(id block)
{
    auto* raw = new PendingReply;
    raw->block = static_cast<id>(_Block_copy(block));
    std::shared_ptr<PendingReply> pending(raw, release);
    return [pending](Result<json> result) {
        if (pending->answered.exchange(true))
            return;
        on_main_thread([pending, result = std::move(result)] { send_answer(*pending, result); });
    };
}

// The page may only call from a frame that shows our own scheme.
bool from_own_page(const WindowEntry& entry, id message)
{
    id url = send(send(send(message, sel::frameInfo()), sel::request()), sel::URL());
    std::string address = to_string(send(url, sel::absoluteString()));
    return address.starts_with(entry.shell->config.scheme + "://");
}

Result<Call> read_call(const WindowEntry& entry, id message)
{
    id body = send(message, sel::body());
    if (!body || !send<BOOL, id>(cls::NSJSONSerialization(), sel::isValidJSONObject(), body))
        return fail("the call is not JSON");
    id data = send<id, id, NSUInteger, id*>(cls::NSJSONSerialization(), sel::dataWithJSONObject_options_error(), body, 0, nullptr);
    json parsed = json::parse(to_bytes(data), nullptr, false);
    if (!parsed.is_object() || !parsed.contains("name") || !parsed["name"].is_string())
        return fail("the call has no command name");
    json args = parsed.value("args", json::object());
    return Call{entry.label, parsed["name"].get<std::string>(), std::move(args)};
}

// userContentController:didReceiveScriptMessage:replyHandler:
void on_message(id self, SEL, id, id message, id reply_block)
{
    auto& entry = *static_cast<WindowEntry*>(context_of(self));
    Reply answer = make_reply(reply_block);
    if (!from_own_page(entry, message)) {
        answer(fail("calls are only accepted from the application's own page"));
        return;
    }
    auto call = read_call(entry, message);
    if (!call) {
        answer(fail(call.error()));
        return;
    }
    auto& shell = *entry.shell;
    if (!shell.config.on_call || !shell.config.on_call(shell, *call, answer))
        answer(fail("unknown command \"" + call->name + "\""));
}

Class message_handler_class()
{
    static const Class made = [] {
        Class c = declare_class(own::TarvexMessageHandler, cls::NSObject());
        class_addMethod(c, sel::userContentController_didReceiveScriptMessage_replyHandler(),
            reinterpret_cast<IMP>(on_message), "v@:@@@?");
        if (Protocol* p = proto::WKScriptMessageHandlerWithReply())
            class_addProtocol(c, p);
        objc_registerClassPair(c);
        return c;
    }();
    return made;
}

} // namespace

void install_bridge(WindowEntry& entry, id user_content_controller)
{
    id script = send<id, id, NSInteger, BOOL>(send(cls::WKUserScript(), sel::alloc()),
        sel::initWithSource_injectionTime_forMainFrameOnly(), ns_string(bridge_script), inject_at_document_start, YES);
    send<void, id>(user_content_controller, sel::addUserScript(), script);
    send<void>(script, sel::release());
    // The controller keeps the handler; the handler lives as long as the window entry.
    id handler = make_with_context(message_handler_class(), &entry);
    send<void, id, id, id>(user_content_controller, sel::addScriptMessageHandlerWithReply_contentWorld_name(), handler,
        send(cls::WKContentWorld(), sel::pageWorld()), ns_string(bridge_handler_name));
    send<void>(handler, sel::release());
}

} // namespace tarvex::shell::cocoa
