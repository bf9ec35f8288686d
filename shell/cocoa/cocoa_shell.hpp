#pragma once
// The Cocoa/WKWebView implementation of the shell. Everything here runs on the main
// thread except emit_from_any_thread, open_url and the replies, which hop to it first.
#include "shell/cocoa/objc.hpp"
#include "shell/page_loss.hpp"
#include "shell/shell.hpp"

#include <functional>
#include <memory>
#include <vector>

namespace tarvex::shell::cocoa {

class CocoaShell;

struct WindowEntry {
    CocoaShell* shell = nullptr;
    std::string label;
    id window = nullptr;     // NSWindow, nil once closed
    id view = nullptr;       // WKWebView
    id last_press = nullptr; // the view's latest left mouse-down (NSEvent), retained
    id delegate = nullptr;   // the window's delegate, kept: NSWindow does not retain it
    id navigation_delegate = nullptr; // the view's, kept for the same reason
    std::vector<WindowEventHandler> handlers;
    PageLosses page_losses;
};

class CocoaShell final : public Shell {
public:
    explicit CocoaShell(AppConfig cfg) : config(std::move(cfg)) {}

    bool has_window(std::string_view label) override;
    Status show_window(std::string_view label) override;
    Status hide_window(std::string_view label) override;
    Status focus_window(std::string_view label) override;
    Status start_dragging(std::string_view label) override;
    Status on_window_event(std::string_view label, WindowEventHandler handler) override;
    Status emit(std::string_view event, const nlohmann::json& payload) override;
    void emit_from_any_thread(std::string event, nlohmann::json payload) override;
    Status create_tray(TrayConfig tray) override;
    Status open_url(const std::string& url) override;
    Status restart() override;
    void exit(int code) override;

    WindowEntry* find_window(std::string_view label);

    AppConfig config;
    id app = nullptr; // NSApplication
    std::vector<std::unique_ptr<WindowEntry>> windows;
    std::unique_ptr<TrayConfig> tray; // kept for the lifetime of the application
    id status_item = nullptr;         // NSStatusItem, retained
    id tray_menu = nullptr;           // NSMenu
    bool running = false;
    bool quitting = false;
    int exit_code = 0;
};

// Runs fn on the main thread: at once when called there, otherwise from the main queue.
void on_main_thread(std::function<void()> fn);
// Runs fn on the main thread and waits for it. Never call it while the main thread waits
// for the caller.
void on_main_thread_and_wait(const std::function<void()>& fn);

// The application menu: About, Hide, Quit; File with Close Window; Edit; View; Window; Help.
void install_app_menu(CocoaShell& shell);

// The handler of the page's own scheme, answering from the embedded files.
id make_page_scheme_handler(CocoaShell& shell);

// The script injected before the page's own scripts, and the message handler behind it.
void install_bridge(WindowEntry& entry, id user_content_controller);

// Builds the window with its web view and loads the configured page.
Result<WindowEntry*> create_window(CocoaShell& shell, const WindowConfig& cfg);

// The address of a page file under the page's own scheme, and its prefix.
std::string page_origin(const CocoaShell& shell);

} // namespace tarvex::shell::cocoa
