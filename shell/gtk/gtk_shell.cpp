/*
 * Implements the GTK shell's label-based window operations, event delivery to pages, URL opening,
 * restart and exit, and run_app, which starts the application. Window operations go through
 * find_window, which ignores entries whose window is null. run_app builds things in order:
 * display, shell, icon, web context, page scheme, optional automation, the first window, then the
 * setup callback. exit sets quitting, so an exit during setup makes run_app return without
 * entering gtk_main.
 */
#include "shell/gtk/gtk_shell.hpp"

#include "common/process.hpp"
#include "common/program_path.hpp"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <unistd.h>

namespace tarvex::shell::gtk {

WindowEntry* GtkShell::find_window(std::string_view label)
{
    // The first entry with this label and a live window wins. An entry whose window is null is
    // skipped.
    for (auto& w : windows)
        if (w->label == label && w->window)
            return w.get();
    return nullptr;
}

namespace {

std::unexpected<std::string> no_window(std::string_view label)
{
    return fail("no window \"" + std::string(label) + "\"");
}

} // namespace

bool GtkShell::has_window(std::string_view label) { return find_window(label) != nullptr; }

Status GtkShell::show_window(std::string_view label)
{
    WindowEntry* w = find_window(label);
    if (!w)
        return no_window(label);
    gtk_widget_show(GTK_WIDGET(w->window));
    return {};
}

Status GtkShell::hide_window(std::string_view label)
{
    WindowEntry* w = find_window(label);
    if (!w)
        return no_window(label);
    gtk_widget_hide(GTK_WIDGET(w->window));
    return {};
}

Status GtkShell::focus_window(std::string_view label)
{
    WindowEntry* w = find_window(label);
    if (!w)
        return no_window(label);
    gtk_window_present(w->window);
    return {};
}

Status GtkShell::start_dragging(std::string_view label)
{
    WindowEntry* w = find_window(label);
    if (!w)
        return no_window(label);
    // The drag starts at the pointer's current position, and button 1 is assumed to be the one
    // held.
    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(w->window));
    GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(display));
    if (!pointer)
        return fail("no pointer to drag with");
    int x = 0, y = 0;
    gdk_device_get_position(pointer, nullptr, &x, &y);
    gtk_window_begin_move_drag(w->window, 1, x, y, GDK_CURRENT_TIME);
    return {};
}

Status GtkShell::on_window_event(std::string_view label, WindowEventHandler handler)
{
    WindowEntry* w = find_window(label);
    if (!w)
        return no_window(label);
    // Handlers are only ever appended; nothing here removes one.
    w->handlers.push_back(std::move(handler));
    return {};
}

Status GtkShell::emit(std::string_view event, const nlohmann::json& payload)
{
    using nlohmann::json;
    // The event name is JSON-encoded too, so quotes in it are escaped. For example, "status" with
    // {"up":true} becomes __dispatch("status", {"up":true}), and the && guard skips pages without
    // the bridge object.
    std::string script = "window.__TARVEX__ && window.__TARVEX__.__dispatch("
        + json(event).dump(-1, ' ', false, json::error_handler_t::replace) + ", "
        + payload.dump(-1, ' ', false, json::error_handler_t::replace) + ");";
    for (auto& w : windows)
        if (w->view)
            webkit_web_view_evaluate_javascript(w->view, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
    return {};
}

void GtkShell::emit_from_any_thread(std::string event, nlohmann::json payload)
{
    // Capturing this relies on the shell never being deleted, which run_app guarantees by never
    // freeing it.
    on_main_thread([this, event = std::move(event), payload = std::move(payload)] { (void)emit(event, payload); });
}

Status GtkShell::open_url(const std::string& url)
{
    auto run = run_process({"xdg-open", url});
    if (!run)
        return fail("cannot start xdg-open: " + run.error());
    // A non-zero exit from xdg-open is an error, as is failing to start it.
    if (!exited_ok(*run))
        return fail("xdg-open failed (" + describe_exit(*run) + ")");
    return {};
}

GtkShell::GtkShell(AppConfig cfg) : config(std::move(cfg))
{
    // An unknown path leaves program empty, which restart checks.
    program = program_path().value_or(std::filesystem::path()).string();
}

Status GtkShell::restart()
{
    // The file holds each argument followed by a NUL. "app\0-x\0" splits at 3 and 6 into "app" and
    // "-x", then start reaches 7, the size, so no empty last argument is added.
    std::ifstream cmdline("/proc/self/cmdline", std::ios::binary);
    std::string raw((std::istreambuf_iterator<char>(cmdline)), std::istreambuf_iterator<char>());
    std::vector<std::string> args;
    for (std::size_t start = 0; start < raw.size();) {
        std::size_t end = raw.find('\0', start);
        if (end == std::string::npos)
            end = raw.size();
        args.push_back(raw.substr(start, end - start));
        start = end + 1;
    }
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    // execv needs a null-terminated array. Its pointers point into args, which stays alive up to
    // the call.
    argv.push_back(nullptr);
    if (program.empty())
        return fail("cannot restart: the program's own path is unknown");
    execv(program.c_str(), argv.data());
    // execv returns only on failure, leaving errno set.
    return fail(std::string("cannot restart: ") + std::strerror(errno));
}

void GtkShell::exit(int code)
{
    exit_code = code;
    // gtk_main_quit is called only inside a running loop, and only once. quitting is set even
    // outside the loop so run_app can skip gtk_main.
    if (!quitting && gtk_main_level() > 0)
        gtk_main_quit();
    quitting = true;
}

namespace {

WebKitWebView* view_for_automation(WebKitAutomationSession*, gpointer data)
{
    auto& shell = *static_cast<GtkShell*>(data);
    // Automation sessions get the first window's view, or null when there is none.
    WindowEntry* main = shell.windows.empty() ? nullptr : shell.windows.front().get();
    return main ? main->view : nullptr;
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data)
{
    auto& shell = *static_cast<GtkShell*>(data);
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, shell.config.product_name.c_str());
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(view_for_automation), &shell);
}

WebKitWebContext* create_context(const AppConfig& config)
{
    std::string data = data_dir(config.identifier);
    std::string cache = cache_dir(config.identifier);
    // Local storage lives under the data directory, so the page's preferences survive a restart.
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    WebKitWebsiteDataManager* manager = webkit_website_data_manager_new(
        "base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(), nullptr);
    G_GNUC_END_IGNORE_DEPRECATIONS
    WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(manager);
    // The context holds its own reference to the manager.
    g_object_unref(manager);
    // One local page that never navigates: no memory cache of other pages' resources and
    // no back/forward page cache.
    webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    return context;
}

void set_default_icon(const AppConfig& config)
{
    // The pixels must be exactly size × size × 4 bytes (for size 32, that is 4096). Anything else
    // leaves GTK's default icon in place without an error.
    if (config.icon_size <= 0
        || config.icon_rgba.size() != static_cast<std::size_t>(config.icon_size) * static_cast<std::size_t>(config.icon_size) * 4)
        return;
    // The pixbuf uses icon_rgba without copying it, which works because shell->config lives for
    // the whole process.
    GdkPixbuf* icon = gdk_pixbuf_new_from_data(config.icon_rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8,
        config.icon_size, config.icon_size, config.icon_size * 4, nullptr, nullptr);
    gtk_window_set_default_icon(icon);
    g_object_unref(icon);
}

} // namespace

void allow_automation(GtkShell& shell)
{
    webkit_web_context_set_automation_allowed(shell.context, TRUE);
    g_signal_connect(shell.context, "automation-started", G_CALLBACK(on_automation_started), &shell);
}

} // namespace tarvex::shell::gtk

namespace tarvex::shell {

Result<int> run_app(AppConfig config)
{
    using namespace gtk;
    if (!gtk_init_check(nullptr, nullptr))
        return fail("cannot open the display");
    g_set_prgname(config.product_name.c_str());
    g_set_application_name(config.product_name.c_str());
    // Lives until the process ends: nothing is torn down at exit.
    auto* shell = new GtkShell(std::move(config));
    set_default_icon(shell->config);
    shell->context = create_context(shell->config);
    // The web context has to exist before the scheme is registered and the window is created,
    // because both use shell->context.
    register_page_scheme(*shell);
    if (shell->config.automation_allowed)
        allow_automation(*shell);
    auto window = create_window(*shell, shell->config.window);
    if (!window)
        return fail(window.error());
    // Setup runs after the first window exists, so it can attach handlers by label or create the
    // tray. It may also call exit.
    if (shell->config.setup)
        shell->config.setup(*shell);
    // exit was called during setup, so the loop is never entered.
    if (shell->quitting)
        return shell->exit_code;
    gtk_main();
    // This is the code from the last exit call, or 0.
    return shell->exit_code;
}

} // namespace tarvex::shell
