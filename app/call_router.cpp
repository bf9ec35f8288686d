#include "app/call_router.hpp"

#include "app/config/app_config.hpp"

namespace tarvex::app {

bool route_call(const CallContext& ctx, shell::Shell& shell, shell::Call& call, shell::Reply& reply)
{
    if (call.window != config::main_window_label) {
        reply(fail("the window \"" + call.window + "\" may not call \"" + call.name + "\""));
        return true;
    }
    if (ctx.tunnel_disabled && (call.name == "connect_vpn" || call.name == "disconnect_vpn")) {
        reply(fail(tunnel_disabled_text));
        return true;
    }
    // The arguments move only once the name is known to be a command.
    if (find_command(call.name))
        return dispatch_command(ctx.commands, ctx.facilities.executor, call.name, std::move(call.args), reply);
    return handle_facility_call(ctx.facilities, shell, call, reply);
}

} // namespace tarvex::app
