#pragma once
// Where a call from the page goes: only the window "main" may call; the core's commands
// go to the dispatcher, the facility names to their handlers; anything else is left to
// the shell to reject.
#include "app/commands/dispatcher.hpp"
#include "app/facilities.hpp"
#include "shell/shell.hpp"

namespace tarvex::app {

struct CallContext {
    CommandContext commands;
    FacilityContext facilities;
    bool tunnel_disabled = false; // demo builds
};

inline constexpr char tunnel_disabled_text[] =
    "This demo build does not connect: setting up the tunnel would change this computer's own network.";

bool route_call(const CallContext& ctx, shell::Shell& shell, shell::Call& call, shell::Reply& reply);

} // namespace tarvex::app
