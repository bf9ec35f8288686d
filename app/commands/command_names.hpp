#pragma once
// The thirteen command names the page may call, and their lookup.
#include <optional>
#include <string_view>

namespace tarvex::app {

enum class Command {
    login, register_account, get_saved_auth, logout, refresh_user, get_servers, ping_server,
    check_for_updates, connect_vpn, disconnect_vpn, get_connection_status,
    check_connection_health, get_connection_stats,
};

// The command of that exact name (byte for byte), or nothing.
std::optional<Command> find_command(std::string_view name);

// The page's name of a command.
std::string_view command_name(Command c);

} // namespace tarvex::app
