// The window with its web view: fixed size, centred, close requests routed to the
// application's handlers, focus changes reported, and the view kept on our own page.
#include "shell/cocoa/cocoa_shell.hpp"

#include <cstdio>

namespace tarvex::shell::cocoa {

namespace {

// NSWindowStyleMask bits and the buffered backing store.
constexpr NSUInteger style_titled = 1 << 0;
constexpr NSUInteger style_closable = 1 << 1;
constexpr NSUInteger style_miniaturizable = 1 << 2;
constexpr NSUInteger style_resizable = 1 << 3;
constexpr NSUInteger backing_buffered = 2;
// WKNavigationActionPolicy
constexpr NSInteger policy_cancel = 0;
constexpr NSInteger policy_allow = 1;
// The type encoding of windowShouldClose:, whose BOOL is a bool on arm64 and a signed char on x86_64.
#if OBJC_BOOL_IS_BOOL
constexpr char should_close_types[] = "B@:@";
#else
constexpr char should_close_types[] = "c@:@";
#endif

WindowEntry& entry_of(id object) { return *static_cast<WindowEntry*>(context_of(object)); }

EventOutcome notify(WindowEntry& entry, WindowEvent event)
{
    EventOutcome outcome = EventOutcome::proceed;
    // Copy: a handler may attach another one.
    auto handlers = entry.handlers;
    for (auto& handler : handlers)
        if (handler(*entry.shell, event) == EventOutcome::cancel_close)
            outcome = EventOutcome::cancel_close;
    return outcome;
}

// windowShouldClose: — the close button and File > Close Window both ask here.
BOOL should_close(id self, SEL, id)
{
    return notify(entry_of(self), WindowEvent::close_requested) == EventOutcome::cancel_close ? NO : YES;
}

// windowWillClose:
void will_close(id self, SEL, id)
{
    WindowEntry& entry = entry_of(self);
    CocoaShell& shell = *entry.shell;
    entry.window = nullptr;
    entry.view = nullptr;
    for (auto& w : shell.windows)
        if (w->window)
            return;
    shell.exit(0); // the last window is gone
}

void did_become_key(id self, SEL, id) { notify(entry_of(self), WindowEvent::focused); }
void did_resign_key(id self, SEL, id) { notify(entry_of(self), WindowEvent::unfocused); }

Class window_delegate_class()
{
    static const Class made = [] {
        Class c = declare_class(own::TarvexWindowDelegate, cls::NSObject());
        class_addMethod(c, sel::windowShouldClose(), reinterpret_cast<IMP>(should_close), should_close_types);
        class_addMethod(c, sel::windowWillClose(), reinterpret_cast<IMP>(will_close), "v@:@");
        class_addMethod(c, sel::windowDidBecomeKey(), reinterpret_cast<IMP>(did_become_key), "v@:@");
        class_addMethod(c, sel::windowDidResignKey(), reinterpret_cast<IMP>(did_resign_key), "v@:@");
        if (Protocol* p = proto::NSWindowDelegate())
            class_addProtocol(c, p);
        objc_registerClassPair(c);
        return c;
    }();
    return made;
}

// mouseDown: on the view — the press is kept, so a drag the page asks for right after it
// can start from it.
void view_mouse_down(id self, SEL selector, id event)
{
    WindowEntry& entry = entry_of(self);
    send<id>(event, sel::retain());
    if (entry.last_press)
        send<void>(entry.last_press, sel::release());
    entry.last_press = event;
    send_super<void, id>(self, cls::WKWebView(), selector, event);
}

Class web_view_class()
{
    static const Class made = [] {
        Class c = declare_class(own::TarvexWebView, cls::WKWebView());
        class_addMethod(c, sel::mouseDown(), reinterpret_cast<IMP>(view_mouse_down), "v@:@");
        objc_registerClassPair(c);
        return c;
    }();
    return made;
}

// webView:decidePolicyForNavigationAction:decisionHandler: — the view never leaves the
// application's own page.
void decide_policy(id self, SEL, id, id action, id decision_handler)
{
    auto& shell = *static_cast<CocoaShell*>(context_of(self));
    id url = send(send(action, sel::request()), sel::URL());
    std::string address = to_string(send(url, sel::absoluteString()));
    bool own = address.starts_with(page_origin(shell)) || address == "about:blank";
    call_block<NSInteger>(decision_handler, own ? policy_allow : policy_cancel);
}

// webViewWebContentProcessDidTerminate: — the page's process ended under the view: see
// shell/page_loss.hpp.
void page_process_ended(id, SEL, id web_view)
{
    auto* entry = static_cast<WindowEntry*>(context_of(web_view));
    if (!entry)
        return;
    if (!load_again_after_loss(entry->page_losses, std::chrono::steady_clock::now())) {
        std::fprintf(stderr, "[shell] the page's process ended again; not loading the page another time\n");
        return;
    }
    std::fprintf(stderr, "[shell] the page's process ended; loading the page again\n");
    (void)send(web_view, sel::reload());
}

Class navigation_delegate_class()
{
    static const Class made = [] {
        Class c = declare_class(own::TarvexNavigationDelegate, cls::NSObject());
        class_addMethod(c, sel::webView_decidePolicyForNavigationAction_decisionHandler(),
            reinterpret_cast<IMP>(decide_policy), "v@:@@@?");
        class_addMethod(c, sel::webViewWebContentProcessDidTerminate(), reinterpret_cast<IMP>(page_process_ended), "v@:@");
        if (Protocol* p = proto::WKNavigationDelegate())
            class_addProtocol(c, p);
        objc_registerClassPair(c);
        return c;
    }();
    return made;
}

id create_view(CocoaShell& shell, WindowEntry& entry, CGRect frame)
{
    id configuration = make(cls::WKWebViewConfiguration());
    send<void, id, id>(configuration, sel::setURLSchemeHandler_forURLScheme(), make_page_scheme_handler(shell),
        ns_string(shell.config.scheme));
    install_bridge(entry, send(configuration, sel::userContentController()));
    id view = send<id, CGRect, id>(send(web_view_class(), sel::alloc()), sel::initWithFrame_configuration(), frame, configuration);
    send<void>(configuration, sel::release()); // the view keeps its own copy
    if (!view)
        return nullptr;
    set_context(view, &entry);
    entry.navigation_delegate = make_with_context(navigation_delegate_class(), &shell);
    send<void, id>(view, sel::setNavigationDelegate(), entry.navigation_delegate);
    // Lets Safari's Web Inspector attach in test builds (macOS 13.3 and later only).
    if (shell.config.automation_allowed && send<BOOL, SEL>(view, sel::respondsToSelector(), sel::setInspectable()))
        send<void, BOOL>(view, sel::setInspectable(), YES);
    return view;
}

NSUInteger style_for(const WindowConfig& cfg)
{
    if (!cfg.decorated)
        return 0; // borderless
    NSUInteger style = style_titled | style_closable | style_miniaturizable;
    return cfg.resizable ? style | style_resizable : style;
}

} // namespace

std::string page_origin(const CocoaShell& shell) { return shell.config.scheme + "://"; }

Result<WindowEntry*> create_window(CocoaShell& shell, const WindowConfig& cfg)
{
    auto entry = std::make_unique<WindowEntry>();
    entry->shell = &shell;
    entry->label = cfg.label;
    CGRect frame{{0, 0}, {static_cast<CGFloat>(cfg.width), static_cast<CGFloat>(cfg.height)}};
    id window = send<id, CGRect, NSUInteger, NSUInteger, BOOL>(send(cls::NSWindow(), sel::alloc()),
        sel::initWithContentRect_styleMask_backing_defer(), frame, style_for(cfg), backing_buffered, NO);
    if (!window)
        return fail("cannot create the window");
    // Closing only orders the window out; the entry decides when it is gone.
    send<void, BOOL>(window, sel::setReleasedWhenClosed(), NO);
    send<void, id>(window, sel::setTitle(), ns_string(cfg.title));
    if (cfg.resizable)
        send<void, CGSize>(window, sel::setContentMinSize(),
            CGSize{static_cast<CGFloat>(cfg.min_width), static_cast<CGFloat>(cfg.min_height)});
    id view = create_view(shell, *entry, frame);
    if (!view)
        return fail("cannot create the web view");
    send<void, id>(window, sel::setContentView(), view);
    send<void>(view, sel::release()); // the window holds it
    entry->window = window;
    entry->view = view;
    entry->delegate = make_with_context(window_delegate_class(), entry.get());
    send<void, id>(window, sel::setDelegate(), entry->delegate);
    if (cfg.centered)
        send<void>(window, sel::center());

    WindowEntry* raw = entry.get();
    shell.windows.push_back(std::move(entry));

    std::string address = page_origin(shell) + "localhost/" + cfg.page;
    id url = send<id, id>(cls::NSURL(), sel::URLWithString(), ns_string(address));
    send<id, id>(view, sel::loadRequest(), send<id, id>(cls::NSURLRequest(), sel::requestWithURL(), url));
    if (cfg.visible && cfg.focused)
        send<void, id>(window, sel::makeKeyAndOrderFront(), nullptr);
    else if (cfg.visible)
        send<void, id>(window, sel::orderFront(), nullptr);
    return raw;
}

} // namespace tarvex::shell::cocoa
