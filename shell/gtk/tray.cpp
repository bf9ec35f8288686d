// The tray icon through Ayatana AppIndicator (StatusNotifierItem over D-Bus). The
// indicator only reports menu activations: a click on the icon opens the menu, and no
// click event reaches the application, so on_icon_event is never called here.
#include "shell/gtk/gtk_shell.hpp"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <glib/gstdio.h>
#include <libayatana-appindicator/app-indicator.h>

namespace tarvex::shell::gtk {

namespace {

constexpr char tray_icon_name[] = "tarvexvpn-tray";

// A StatusNotifierItem needs a watcher (the desktop's tray host) on the session bus.
Status check_tray_host()
{
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!bus) {
        std::string text = std::string("no session bus: ") + (error ? error->message : "unknown error");
        g_clear_error(&error);
        return fail(text);
    }
    GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
        "org.freedesktop.DBus", "NameHasOwner", g_variant_new("(s)", "org.kde.StatusNotifierWatcher"),
        G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, &error);
    g_object_unref(bus);
    if (!reply) {
        std::string text = std::string("cannot ask the session bus: ") + (error ? error->message : "unknown error");
        g_clear_error(&error);
        return fail(text);
    }
    gboolean has_owner = FALSE;
    g_variant_get(reply, "(b)", &has_owner);
    g_variant_unref(reply);
    if (!has_owner)
        return fail("no tray host on the session bus");
    return {};
}

// The indicator takes icons by name from a theme directory, so the compiled-in pixels
// are written there as a PNG.
Result<std::string> write_icon(const std::string& identifier, const TrayConfig& tray)
{
    if (tray.icon_width <= 0 || tray.icon_height <= 0
        || tray.icon_rgba.size() != static_cast<std::size_t>(tray.icon_width) * static_cast<std::size_t>(tray.icon_height) * 4)
        return fail("the tray icon is not RGBA pixels of its size");
    g_autofree char* dir = g_build_filename(cache_dir(identifier).c_str(), "tray", nullptr);
    if (g_mkdir_with_parents(dir, 0700) != 0)
        return fail(std::string("cannot create ") + dir);
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(tray.icon_rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8,
        tray.icon_width, tray.icon_height, tray.icon_width * 4, nullptr, nullptr);
    std::string file = std::string(dir) + "/" + tray_icon_name + ".png";
    GError* error = nullptr;
    gboolean saved = gdk_pixbuf_save(pixbuf, file.c_str(), "png", &error, nullptr);
    g_object_unref(pixbuf);
    if (!saved) {
        std::string text = std::string("cannot write the tray icon: ") + (error ? error->message : "unknown error");
        g_clear_error(&error);
        return fail(text);
    }
    return std::string(dir);
}

struct ItemTarget {
    GtkShell* shell;
    std::string id;
};

void on_item_activated(GtkMenuItem*, gpointer data)
{
    auto& target = *static_cast<ItemTarget*>(data);
    GtkShell& shell = *target.shell;
    if (shell.tray && shell.tray->on_menu)
        shell.tray->on_menu(shell, target.id);
}

GtkWidget* build_menu(GtkShell& shell, const std::vector<MenuItem>& items)
{
    GtkWidget* menu = gtk_menu_new();
    for (const auto& item : items) {
        if (is_separator(item)) {
            gtk_menu_shell_append(GTK_MENU_SHELL(menu), gtk_separator_menu_item_new());
            continue;
        }
        GtkWidget* widget = gtk_menu_item_new_with_label(item.label.c_str());
        gtk_widget_set_sensitive(widget, item.enabled);
        g_signal_connect_data(widget, "activate", G_CALLBACK(on_item_activated), new ItemTarget{&shell, item.id},
            [](gpointer p, GClosure*) { delete static_cast<ItemTarget*>(p); }, GConnectFlags{});
        gtk_menu_shell_append(GTK_MENU_SHELL(menu), widget);
    }
    gtk_widget_show_all(menu);
    return menu;
}

} // namespace

Status GtkShell::create_tray(TrayConfig cfg)
{
    if (tray)
        return fail("the tray already exists");
    if (auto host = check_tray_host(); !host)
        return host;
    auto icon_dir = write_icon(config.identifier, cfg);
    if (!icon_dir)
        return fail(icon_dir.error());
    tray = std::make_unique<TrayConfig>(std::move(cfg));
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    AppIndicator* indicator = app_indicator_new_with_path(config.identifier.c_str(), tray_icon_name,
        APP_INDICATOR_CATEGORY_APPLICATION_STATUS, icon_dir->c_str());
    // The indicator has no tooltip of its own; its title is what hosts show on hover.
    app_indicator_set_title(indicator, tray->tooltip.c_str());
    app_indicator_set_icon_full(indicator, tray_icon_name, tray->tooltip.c_str());
    app_indicator_set_menu(indicator, GTK_MENU(build_menu(*this, tray->menu)));
    app_indicator_set_status(indicator, APP_INDICATOR_STATUS_ACTIVE);
    G_GNUC_END_IGNORE_DEPRECATIONS
    // The indicator stays alive with the application; nothing keeps a handle to it.
    return {};
}

} // namespace tarvex::shell::gtk
