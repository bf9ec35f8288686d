// A stand-in polkit authentication agent for the pkexec tests: it registers for one login
// session on the system bus and answers every request as a person who dismisses the
// administrator dialog. polkitd must see it inside that session (it refuses an agent for
// a session its caller is not in), so the tests start it there.
//
//   linux_polkit_agent SESSION_ID
//
// Prints "ready" once polkitd has accepted it, then one line "dismissed <action id>" per
// request, and serves until it is killed.
#include <cstdio>
#include <gio/gio.h>

namespace {

constexpr char agent_path[] = "/com/tarvexvpn/TestAgent";
constexpr char agent_interface[] = R"xml(<node>
  <interface name="org.freedesktop.PolicyKit1.AuthenticationAgent">
    <method name="BeginAuthentication">
      <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="s" direction="in"/>
      <arg type="a{ss}" direction="in"/><arg type="s" direction="in"/><arg type="a(sa{sv})" direction="in"/>
    </method>
    <method name="CancelAuthentication"><arg type="s" direction="in"/></method>
  </interface>
</node>)xml";

void answer(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant* parameters,
    GDBusMethodInvocation* invocation, gpointer)
{
    if (g_strcmp0(method, "BeginAuthentication") != 0) {
        g_dbus_method_invocation_return_value(invocation, nullptr);
        return;
    }
    const gchar* action = nullptr;
    g_variant_get_child(parameters, 0, "&s", &action);
    std::printf("dismissed %s\n", action);
    std::fflush(stdout);
    // What polkitd reads as a dismissed dialog; pkexec then exits with 126.
    g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.PolicyKit1.Error.Cancelled",
        "The authentication dialog was dismissed");
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: linux_polkit_agent SESSION_ID\n");
        return 2;
    }
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SYSTEM, nullptr, &error);
    if (!bus) {
        std::fprintf(stderr, "linux_polkit_agent: %s\n", error->message);
        return 1;
    }
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(agent_interface, nullptr);
    static const GDBusInterfaceVTable vtable{answer, nullptr, nullptr, {}};
    if (g_dbus_connection_register_object(bus, agent_path, node->interfaces[0], &vtable, nullptr, nullptr, &error) == 0) {
        std::fprintf(stderr, "linux_polkit_agent: %s\n", error->message);
        return 1;
    }
    GVariantBuilder details;
    g_variant_builder_init(&details, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&details, "{sv}", "session-id", g_variant_new_string(argv[1]));
    GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.PolicyKit1",
        "/org/freedesktop/PolicyKit1/Authority", "org.freedesktop.PolicyKit1.Authority", "RegisterAuthenticationAgent",
        g_variant_new("((sa{sv})ss)", "unix-session", &details, "C", agent_path), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000,
        nullptr, &error);
    if (!reply) {
        std::fprintf(stderr, "linux_polkit_agent: %s\n", error->message);
        return 1;
    }
    g_variant_unref(reply);
    std::printf("ready\n");
    std::fflush(stdout);
    g_main_loop_run(g_main_loop_new(nullptr, FALSE));
    return 0;
}
