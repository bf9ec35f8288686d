#pragma once
// The GTK/WebKitGTK implementation of the shell. Everything here runs on the main
// thread except emit_from_any_thread and the replies, which hop to it first.
#include "shell/page_loss.hpp"
#include "shell/shell.hpp"

#include <functional>
#include <gtk/gtk.h>
#include <memory>
#include <vector>
#include <webkit2/webkit2.h>

namespace tarvex::shell::gtk {

class GtkShell;

struct WindowEntry {
    GtkShell* shell = nullptr;
    std::string label;
    GtkWindow* window = nullptr;
    WebKitWebView* view = nullptr;
    std::vector<WindowEventHandler> handlers;
    PageLosses page_losses;
};

class GtkShell final : public Shell {
public:
    explicit GtkShell(AppConfig cfg);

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
    // The program's path at start. A restart runs what is at that path then, which after an
    // update is the new version (/proc/self/exe would still name the old file).
    std::string program;
    WebKitWebContext* context = nullptr;
    std::vector<std::unique_ptr<WindowEntry>> windows;
    std::unique_ptr<TrayConfig> tray; // kept for the lifetime of the application
    bool quitting = false;
    int exit_code = 0;
};

// Runs fn on the main thread: at once when called there, otherwise from the main loop.
void on_main_thread(std::function<void()> fn);

// Per-user directories named after the application's identifier.
std::string data_dir(const std::string& identifier);
std::string cache_dir(const std::string& identifier);

// The page's own scheme, registered secure and CORS-enabled.
void register_page_scheme(GtkShell& shell);

// The script injected before the page's own scripts, and the message handler behind it.
void install_bridge(WindowEntry& entry, WebKitUserContentManager* manager);

// WebDriver sessions get the existing view (test builds only).
void allow_automation(GtkShell& shell);

// Builds the window with its web view and loads the configured page.
Result<WindowEntry*> create_window(GtkShell& shell, const WindowConfig& cfg);

// Sends a close request to the window, as its close button does.
void request_close(GtkShell& shell, WindowEntry& entry);

} // namespace tarvex::shell::gtk
