/*
 * Implements the shell over AppKit and WebKit through Objective-C message sends. run_app creates
 * the shared application and an app delegate that carries the shell pointer. It then installs the
 * menu, creates the first window and runs the optional setup hook before entering the event loop.
 * The window operations look up entries by label and ignore windows that have been closed. exit
 * and run_app share running, quitting and exit_code. An exit during setup only records the code
 * and skips the loop, while an exit from inside the loop stops it.
 */
#include "shell/cocoa/cocoa_shell.hpp"

#include "common/program_path.hpp"

#include <cerrno>
#include <crt_externs.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace tarvex::shell::cocoa {

namespace {

constexpr NSInteger activation_policy_regular = 0;     // NSApplicationActivationPolicyRegular
constexpr NSUInteger event_application_defined = 15; // NSEventTypeApplicationDefined

std::unexpected<std::string> no_window(std::string_view label)
{
    return fail("no window \"" + std::string(label) + "\"");
}

// context_of returns the pointer given to make_with_context. For the app delegate that is the
// CocoaShell created in run_app.
CocoaShell& shell_of(id object) { return *static_cast<CocoaShell*>(context_of(object)); }

// applicationDidFinishLaunching: — a window that starts focused brings the application
// to the front.
void did_finish_launching(id self, SEL, id)
{
    CocoaShell& shell = shell_of(self);
    // The application is activated only when the configured window is both visible and focused.
    if (shell.config.window.visible && shell.config.window.focused)
        send<void, BOOL>(shell.app, sel::activateIgnoringOtherApps(), YES);
}

// applicationWillTerminate: — the system ends the application (log out, shut down).
// Nothing is torn down, as with the menu's Quit, so the process ends here at once.
void will_terminate(id, SEL, id)
{
    // _Exit skips atexit handlers and stream flushing, so buffered output is flushed by hand
    // first.
    std::fflush(nullptr);
    std::_Exit(0);
}

// The application menu's Quit item.
void quit(id self, SEL, id) { shell_of(self).exit(0); }

Class app_delegate_class()
{
    // A class can be registered with the runtime only once per process, and the static initializer
    // guarantees that.
    static const Class made = [] {
        Class c = declare_class(own::TarvexAppDelegate, cls::NSObject());
        class_addMethod(c, sel::applicationDidFinishLaunching(), reinterpret_cast<IMP>(did_finish_launching), "v@:@");
        class_addMethod(c, sel::applicationWillTerminate(), reinterpret_cast<IMP>(will_terminate), "v@:@");
        class_addMethod(c, sel::tarvexQuit(), reinterpret_cast<IMP>(quit), "v@:@");
        if (Protocol* p = proto::NSApplicationDelegate())
            class_addProtocol(c, p);
        objc_registerClassPair(c);
        return c;
    }();
    return made;
}

// [NSApp stop:] takes effect once the loop has handled an event, so one is posted.
void wake_event_loop(id app)
{
    // The event's fields are all zero because only its arrival matters: once the loop dequeues it,
    // the pending stop ends run.
    id event = send<id, NSUInteger, CGPoint, NSUInteger, double, NSInteger, id, short, NSInteger, NSInteger>(
        cls::NSEvent(), sel::otherEventWithType(), event_application_defined, CGPoint{}, 0, 0.0, 0, nullptr, 0, 0, 0);
    send<void, id, BOOL>(app, sel::postEvent_atStart(), event, YES);
}

} // namespace

WindowEntry* CocoaShell::find_window(std::string_view label)
{
    // Entries whose window is nil are skipped, so a closed window's label reports no window.
    for (auto& w : windows)
        if (w->label == label && w->window)
            return w.get();
    return nullptr;
}

bool CocoaShell::has_window(std::string_view label) { return find_window(label) != nullptr; }

Status CocoaShell::show_window(std::string_view label)
{
    WindowEntry* w = find_window(label);
    if (!w)
        return no_window(label);
    // orderFront neither activates the application nor makes the window key, unlike focus_window.
    send<void, id>(w->window, sel::orderFront(), nullptr);
    return {};
}

Status CocoaShell::hide_window(std::string_view label)
{
    WindowEntry* w = find_window(label);
    if (!w)
        return no_window(label);
    send<void, id>(w->window, sel::orderOut(), nullptr);
    return {};
}

Status CocoaShell::focus_window(std::string_view label)
{
    WindowEntry* w = find_window(label);
    if (!w)
        return no_window(label);
    // A menu-bar click leaves another application active: come to the front first.
    send<void, BOOL>(app, sel::activateIgnoringOtherApps(), YES);
    send<void, id>(w->window, sel::makeKeyAndOrderFront(), nullptr);
    return {};
}

Status CocoaShell::start_dragging(std::string_view label)
{
    WindowEntry* w = find_window(label);
    if (!w)
        return no_window(label);
    // last_press stays nil until the view receives a left mouse-down, so dragging without a press
    // fails here.
    if (!w->last_press)
        return fail("no mouse press to drag with");
    send<void, id>(w->window, sel::performWindowDragWithEvent(), w->last_press);
    return {};
}

Status CocoaShell::on_window_event(std::string_view label, WindowEventHandler handler)
{
    WindowEntry* w = find_window(label);
    if (!w)
        return no_window(label);
    w->handlers.push_back(std::move(handler));
    return {};
}

Status CocoaShell::emit(std::string_view event, const nlohmann::json& payload)
{
    using nlohmann::json;
    // The event name is JSON-encoded, so quotes in it are escaped, and replace substitutes invalid
    // UTF-8 instead of throwing. The leading guard makes pages without the bridge ignore the call.
    // For example, emit("vpn", {"on":true}) produces window.__TARVEX__ &&
    // window.__TARVEX__.__dispatch("vpn", {"on":true});
    std::string script = "window.__TARVEX__ && window.__TARVEX__.__dispatch("
        + json(event).dump(-1, ' ', false, json::error_handler_t::replace) + ", "
        + payload.dump(-1, ' ', false, json::error_handler_t::replace) + ");";
    id source = ns_string(script);
    // The script goes to every window that has a view, with no completion handler, so script
    // errors are not reported and the result is always success.
    for (auto& w : windows)
        if (w->view)
            send<void, id, id>(w->view, sel::evaluateJavaScript_completionHandler(), source, nullptr);
    return {};
}

void CocoaShell::emit_from_any_thread(std::string event, nlohmann::json payload)
{
    // Capturing this is valid later because run_app never deletes the shell.
    on_main_thread([this, event = std::move(event), payload = std::move(payload)] { (void)emit(event, payload); });
}

Status CocoaShell::open_url(const std::string& url)
{
    Status result;
    // The caller waits so that the outcome can be returned as a Status.
    on_main_thread_and_wait([&] {
        // URLWithString returns nil for a string it cannot parse as an address.
        id address = send<id, id>(cls::NSURL(), sel::URLWithString(), ns_string(url));
        if (!address) {
            result = fail("not an address: " + url);
            return;
        }
        id workspace = send(cls::NSWorkspace(), sel::sharedWorkspace());
        if (!send<BOOL, id>(workspace, sel::openURL(), address))
            result = fail("no application opened " + url);
    });
    return result;
}

Status CocoaShell::restart()
{
    auto program = program_path();
    if (!program)
        return fail("cannot restart: the program's own path is unknown");
    std::fflush(nullptr);
    // execv replaces the process with the same program and argv and returns only on failure, when
    // errno gives the reason.
    execv(program->c_str(), *_NSGetArgv());
    return fail(std::string("cannot restart: ") + std::strerror(errno));
}

void CocoaShell::exit(int code)
{
    exit_code = code;
    // stop is sent only while the loop runs. Before that only quitting is set, which run_app
    // checks after setup. A repeated call just updates the code.
    if (running && !quitting) {
        send<void, id>(app, sel::stop(), nullptr);
        wake_event_loop(app);
    }
    quitting = true;
}

} // namespace tarvex::shell::cocoa

namespace tarvex::shell {

Result<int> run_app(AppConfig config)
{
    using namespace cocoa;
    // The pool collects objects autoreleased during startup and is drained before run, which
    // manages pools per event.
    id pool = make(cls::NSAutoreleasePool());
    id app = send(cls::NSApplication(), sel::sharedApplication());
    if (!app)
        return fail("cannot start the application");
    // The regular policy gives the application a Dock icon and the menu bar.
    send<BOOL, NSInteger>(app, sel::setActivationPolicy(), activation_policy_regular);
    // Lives until the process ends: nothing is torn down at exit.
    auto* shell = new CocoaShell(std::move(config));
    shell->app = app;
    send<void, id>(app, sel::setDelegate(), make_with_context(app_delegate_class(), shell));
    install_app_menu(*shell);
    auto window = create_window(*shell, shell->config.window);
    if (!window)
        return fail(window.error());
    if (shell->config.setup)
        shell->config.setup(*shell);
    send<void>(pool, sel::drain());
    // exit was called during setup, so the loop is never entered.
    if (shell->quitting)
        return shell->exit_code;
    shell->running = true;
    send<void>(app, sel::run());
    // Reached once stop ends run; exit_code holds the value passed to exit.
    return shell->exit_code;
}

} // namespace tarvex::shell
