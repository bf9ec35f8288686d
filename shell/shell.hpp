#pragma once
// The web-view shell as the application sees it: windows by label, close requests, the
// page bridge, events to the page, the tray, URL opening, restart and exit. shell/gtk/
// implements it with GTK 3, WebKitGTK and Ayatana AppIndicator; the application and its
// tests are written against this header only.
#include "common/result.hpp"

#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tarvex::shell {

class Shell;

struct WindowConfig {
    std::string label;
    std::string title;
    std::string page; // path of the embedded page to open, e.g. "index.html"
    int width = 0;    // inner size, logical pixels
    int height = 0;
    int min_width = 0;
    int min_height = 0;
    bool resizable = true;
    bool centered = true;
    bool decorated = true;
    bool visible = true;
    bool focused = true;
};

// One file of the embedded page, already inflated.
struct PageFile {
    std::string mime;
    std::string bytes;
};

// Answers a request path ("/assets/app.js") with a file; the application's fallback
// rules live behind it.
using PageSource = std::function<Result<PageFile>(std::string_view path)>;

enum class WindowEvent { close_requested, focused, unfocused };

// What a window-event handler decides about the event it was given.
enum class EventOutcome { proceed, cancel_close };

using WindowEventHandler = std::function<EventOutcome(Shell&, WindowEvent)>;

// A call from the page: invoke(name, args) in the window labelled window.
struct Call {
    std::string window;
    std::string name;
    nlohmann::json args;
};

// Answers a call exactly once. Safe to call from any thread: the shell moves the answer
// to its main thread before it reaches the page.
using Reply = std::function<void(Result<nlohmann::json>)>;

// Handles one call on the main thread. Returns false when it does not know the name;
// the shell then rejects the call itself and reply must not be used.
using CallHandler = std::function<bool(Shell&, Call&, Reply&)>;

struct MenuItem {
    std::string id; // empty for a separator
    std::string label;
    bool enabled = true;
};

inline MenuItem separator() { return {}; }
inline bool is_separator(const MenuItem& item) { return item.id.empty(); }

enum class MouseButton { left, right, middle };
enum class ButtonState { up, down };
enum class TrayEventKind { click, double_click, enter, move, leave };

struct TrayEvent {
    TrayEventKind kind = TrayEventKind::click;
    MouseButton button = MouseButton::left;
    ButtonState state = ButtonState::up;
};

struct TrayConfig {
    std::span<const std::uint8_t> icon_rgba; // width * height * 4 bytes
    int icon_width = 0;
    int icon_height = 0;
    std::string tooltip;
    std::vector<MenuItem> menu;
    std::function<void(Shell&, const std::string& item_id)> on_menu;
    std::function<void(Shell&, const TrayEvent&)> on_icon_event;
};

// Everything the shell needs to build and run the application.
struct AppConfig {
    std::string identifier;   // names the per-user data directory (local storage)
    std::string product_name;
    std::string scheme;       // the page's own URL scheme
    WindowConfig window;
    std::span<const std::uint8_t> icon_rgba; // the default window icon, square, RGBA
    int icon_size = 0;
    PageSource page;
    bool automation_allowed = false;
    // Runs once on the main thread after the window exists and before events are dispatched.
    std::function<void(Shell&)> setup;
    CallHandler on_call;
};

class Shell {
public:
    virtual ~Shell() = default;

    virtual bool has_window(std::string_view label) = 0;
    virtual Status show_window(std::string_view label) = 0;
    virtual Status hide_window(std::string_view label) = 0;
    virtual Status focus_window(std::string_view label) = 0;
    virtual Status on_window_event(std::string_view label, WindowEventHandler handler) = 0;
    // Lets the user move the window with the pressed primary button, as its title bar does.
    virtual Status start_dragging(std::string_view label) = 0;

    // Sends the event to every listener of every window. Main thread only.
    virtual Status emit(std::string_view event, const nlohmann::json& payload) = 0;
    // Safe from any thread: the event is handed to the main thread.
    virtual void emit_from_any_thread(std::string event, nlohmann::json payload) = 0;

    virtual Status create_tray(TrayConfig tray) = 0;

    // Hands the address to the desktop's opener as one argument. Blocking: call it off
    // the main thread.
    virtual Status open_url(const std::string& url) = 0;
    // Replaces the running program with a fresh start of itself. Returns only on failure.
    virtual Status restart() = 0;
    // Ends the event loop; run_app then returns code.
    virtual void exit(int code) = 0;
};

// Builds the application, runs its event loop on the calling thread and returns the
// code given to exit. Fails when the application cannot be built.
Result<int> run_app(AppConfig config);

} // namespace tarvex::shell
