// A stand-in for the desktop's tray host: owns org.kde.StatusNotifierWatcher on the
// session bus and writes "<sender> <argument>" of every item that registers to a file.
//   fake_tray_host <record file>
#include <cstdio>
#include <gio/gio.h>

namespace {

// Introspection data for the watcher interface. Both methods are routed to on_call and all three
// properties to on_get. The two signals are declared here, but nothing in this program emits them.
const char watcher_xml[] =
    "<node><interface name='org.kde.StatusNotifierWatcher'>"
    "<method name='RegisterStatusNotifierItem'><arg type='s' direction='in'/></method>"
    "<method name='RegisterStatusNotifierHost'><arg type='s' direction='in'/></method>"
    "<property name='RegisteredStatusNotifierItems' type='as' access='read'/>"
    "<property name='IsStatusNotifierHostRegistered' type='b' access='read'/>"
    "<property name='ProtocolVersion' type='i' access='read'/>"
    "<signal name='StatusNotifierItemRegistered'><arg type='s'/></signal>"
    "<signal name='StatusNotifierHostRegistered'/>"
    "</interface></node>";

// Set once by main from argv[1] before the bus name is requested, so it is already set by the time
// on_call runs.
const char* record_file = nullptr;

// Every method on the interface gets an empty reply, but only RegisterStatusNotifierItem writes a
// line. The file is opened and closed on each call, so each line is on disk when the call returns.
// "&s" borrows the string from params, so there is nothing to free.
void on_call(GDBusConnection*, const char* sender, const char*, const char*, const char* method, GVariant* params,
    GDBusMethodInvocation* invocation, gpointer)
{
    if (g_strcmp0(method, "RegisterStatusNotifierItem") == 0) {
        const char* item = nullptr;
        g_variant_get(params, "(&s)", &item);
        if (FILE* f = std::fopen(record_file, "a")) {
            std::fprintf(f, "%s %s\n", sender, item);
            std::fclose(f);
        }
    }
    g_dbus_method_invocation_return_value(invocation, nullptr);
}

// Any property not matched above, which by the XML is only RegisteredStatusNotifierItems, reads as
// an empty list, whatever has been registered.
GVariant* on_get(GDBusConnection*, const char*, const char*, const char*, const char* property, GError**, gpointer)
{
    if (g_strcmp0(property, "IsStatusNotifierHostRegistered") == 0)
        return g_variant_new_boolean(TRUE);
    if (g_strcmp0(property, "ProtocolVersion") == 0)
        return g_variant_new_int32(0);
    return g_variant_new_strv(nullptr, 0);
}

// Runs as the bus-acquired callback, so the object exists before the name is owned. The vtable is
// static because the registration keeps a pointer to it.
void on_bus(GDBusConnection* bus, const char*, gpointer)
{
    static const GDBusInterfaceVTable vtable{on_call, on_get, nullptr, {}};
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(watcher_xml, nullptr);
    g_dbus_connection_register_object(bus, "/StatusNotifierWatcher", node->interfaces[0], &vtable, nullptr, nullptr, nullptr);
    g_dbus_node_info_unref(node);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: fake_tray_host <record file>\n");
        return 2;
    }
    record_file = argv[1];
    // The name-lost callback ends the process with status 1, for example when another watcher
    // already owns the name.
    g_bus_own_name(G_BUS_TYPE_SESSION, "org.kde.StatusNotifierWatcher", G_BUS_NAME_OWNER_FLAGS_NONE, on_bus, nullptr,
        [](GDBusConnection*, const char*, gpointer) { std::_Exit(1); }, nullptr, nullptr);
    g_main_loop_run(g_main_loop_new(nullptr, FALSE));
}
