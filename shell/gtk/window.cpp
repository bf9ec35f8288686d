// The window with its web view: fixed size, centred, close requests routed to the
// application's handlers, and the standard window shortcuts.
#include "shell/gtk/gtk_shell.hpp"

#include <gdk/gdkkeysyms.h>

namespace tarvex::shell::gtk {

namespace {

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

gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data)
{
    auto& entry = *static_cast<WindowEntry*>(data);
    return notify(entry, WindowEvent::close_requested) == EventOutcome::cancel_close;
}

gboolean on_focus_in(GtkWidget*, GdkEvent*, gpointer data)
{
    notify(*static_cast<WindowEntry*>(data), WindowEvent::focused);
    return FALSE;
}

gboolean on_focus_out(GtkWidget*, GdkEvent*, gpointer data)
{
    notify(*static_cast<WindowEntry*>(data), WindowEvent::unfocused);
    return FALSE;
}

void on_destroy(GtkWidget*, gpointer data)
{
    auto& entry = *static_cast<WindowEntry*>(data);
    GtkShell& shell = *entry.shell;
    entry.window = nullptr;
    entry.view = nullptr;
    for (auto& w : shell.windows)
        if (w->window)
            return;
    shell.exit(0); // the last window is gone
}

// Undo and redo, as an application's Edit menu offers them: the web view's own key
// bindings cover cut, copy, paste and select all, but not these.
gboolean edit_history(WindowEntry& entry, GdkModifierType mods, guint keyval)
{
    const char* command = nullptr;
    if (mods == GDK_CONTROL_MASK && keyval == GDK_KEY_z)
        command = WEBKIT_EDITING_COMMAND_UNDO;
    else if ((mods == (GDK_CONTROL_MASK | GDK_SHIFT_MASK) && keyval == GDK_KEY_z) || (mods == GDK_CONTROL_MASK && keyval == GDK_KEY_y))
        command = WEBKIT_EDITING_COMMAND_REDO;
    if (!command || !entry.view)
        return FALSE;
    webkit_web_view_execute_editing_command(entry.view, command);
    return TRUE;
}

// On the view itself, so key events that reach the view directly (WebDriver) get them too.
gboolean on_view_key(GtkWidget*, GdkEventKey* key, gpointer data)
{
    auto& entry = *static_cast<WindowEntry*>(data);
    GdkModifierType mods = static_cast<GdkModifierType>(key->state & gtk_accelerator_get_default_mod_mask());
    return edit_history(entry, mods, gdk_keyval_to_lower(key->keyval));
}

// Ctrl+W asks to close the window (the same request as its close button); Ctrl+Q quits.
gboolean on_key(GtkWidget*, GdkEventKey* key, gpointer data)
{
    auto& entry = *static_cast<WindowEntry*>(data);
    GdkModifierType mods = static_cast<GdkModifierType>(key->state & gtk_accelerator_get_default_mod_mask());
    guint keyval = gdk_keyval_to_lower(key->keyval);
    if (mods != GDK_CONTROL_MASK)
        return FALSE;
    if (keyval == GDK_KEY_w) {
        request_close(*entry.shell, entry);
        return TRUE;
    }
    if (keyval == GDK_KEY_q) {
        entry.shell->exit(0);
        return TRUE;
    }
    return FALSE;
}

// The view stays on the application's own page; it never navigates to another site
// and never opens new views.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer data)
{
    auto& entry = *static_cast<WindowEntry*>(data);
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
        return FALSE;
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    auto* action = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    std::string prefix = entry.shell->config.scheme + "://";
    if (uri && (std::string_view(uri).starts_with(prefix) || std::string_view(uri) == "about:blank"))
        return FALSE;
    webkit_policy_decision_ignore(decision);
    return TRUE;
}

// The page's process ended under the view: see shell/page_loss.hpp.
void on_page_process_ended(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer data)
{
    auto& entry = *static_cast<WindowEntry*>(data);
    if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API)
        return;
    const char* why = reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "it exceeded its memory limit" : "it crashed";
    if (!load_again_after_loss(entry.page_losses, std::chrono::steady_clock::now())) {
        g_warning("the page's process ended again (%s); not loading the page another time", why);
        return;
    }
    g_warning("the page's process ended (%s); loading the page again", why);
    webkit_web_view_reload(view);
}

WebKitWebView* create_view(GtkShell& shell, WindowEntry& entry)
{
    WebKitUserContentManager* manager = webkit_user_content_manager_new();
    install_bridge(entry, manager);
    auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW,
        "web-context", shell.context,
        "user-content-manager", manager,
        "is-controlled-by-automation", shell.config.automation_allowed ? TRUE : FALSE,
        nullptr));
    g_object_unref(manager);
    WebKitSettings* settings = webkit_web_view_get_settings(view);
    webkit_settings_set_enable_developer_extras(settings, shell.config.automation_allowed);
    webkit_settings_set_enable_write_console_messages_to_stdout(settings, shell.config.automation_allowed);
    webkit_settings_set_javascript_can_access_clipboard(settings, FALSE);
    // Painted on the processor, not through GL: for one small window that starts sooner and
    // keeps less memory than setting GL up in both processes. (Under Mesa's software
    // renderer, GL ran on the processor anyway, through an emulation.)
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), &entry);
    g_signal_connect(view, "key-press-event", G_CALLBACK(on_view_key), &entry);
    g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_page_process_ended), &entry);
    return view;
}

void size_window(GtkWindow* window, GtkWidget* view, const WindowConfig& cfg)
{
    // The view's request holds the inner size; without resizing that is the window's size.
    gtk_widget_set_size_request(view, cfg.resizable ? cfg.min_width : cfg.width, cfg.resizable ? cfg.min_height : cfg.height);
    gtk_window_set_default_size(window, cfg.width, cfg.height);
    GdkGeometry hints{};
    hints.min_width = cfg.min_width;
    hints.min_height = cfg.min_height;
    gtk_window_set_geometry_hints(window, nullptr, &hints, GDK_HINT_MIN_SIZE);
    gtk_window_set_resizable(window, cfg.resizable);
}

} // namespace

Result<WindowEntry*> create_window(GtkShell& shell, const WindowConfig& cfg)
{
    auto entry = std::make_unique<WindowEntry>();
    entry->shell = &shell;
    entry->label = cfg.label;
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    if (!window)
        return fail("cannot create the window");
    entry->window = GTK_WINDOW(window);
    entry->view = create_view(shell, *entry);

    gtk_window_set_title(entry->window, cfg.title.c_str());
    gtk_window_set_decorated(entry->window, cfg.decorated);
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(entry->view));
    size_window(entry->window, GTK_WIDGET(entry->view), cfg);
    if (cfg.centered)
        gtk_window_set_position(entry->window, GTK_WIN_POS_CENTER);

    WindowEntry* raw = entry.get();
    g_signal_connect(window, "delete-event", G_CALLBACK(on_delete), raw);
    g_signal_connect(window, "focus-in-event", G_CALLBACK(on_focus_in), raw);
    g_signal_connect(window, "focus-out-event", G_CALLBACK(on_focus_out), raw);
    g_signal_connect(window, "destroy", G_CALLBACK(on_destroy), raw);
    g_signal_connect(window, "key-press-event", G_CALLBACK(on_key), raw);
    shell.windows.push_back(std::move(entry));

    std::string uri = shell.config.scheme + "://localhost/" + cfg.page;
    webkit_web_view_load_uri(raw->view, uri.c_str());
    gtk_widget_show_all(window);
    if (!cfg.visible)
        gtk_widget_hide(window);
    else if (cfg.focused)
        gtk_window_present(raw->window);
    return raw;
}

void request_close(GtkShell&, WindowEntry& entry)
{
    if (notify(entry, WindowEvent::close_requested) == EventOutcome::cancel_close)
        return;
    if (entry.window)
        gtk_widget_destroy(GTK_WIDGET(entry.window));
}

} // namespace tarvex::shell::gtk
