/*
 * Maps the page's command names to the Command enum and back through one fixed table, searched
 * front to back in both directions.
 */
#include "app/commands/command_names.hpp"

#include <array>

namespace tarvex::app {

namespace {

struct NamedCommand {
    std::string_view name;
    Command command;
};

// Holds one entry per enum value; command_name returns the first entry whose value matches.
constexpr std::array<NamedCommand, 13> command_names{{
    {"login", Command::login},
    {"register", Command::register_account},
    {"get_saved_auth", Command::get_saved_auth},
    {"logout", Command::logout},
    {"refresh_user", Command::refresh_user},
    {"get_servers", Command::get_servers},
    {"ping_server", Command::ping_server},
    {"check_for_updates", Command::check_for_updates},
    {"connect_vpn", Command::connect_vpn},
    {"disconnect_vpn", Command::disconnect_vpn},
    {"get_connection_status", Command::get_connection_status},
    {"check_connection_health", Command::check_connection_health},
    {"get_connection_stats", Command::get_connection_stats},
}};

} // namespace

std::optional<Command> find_command(std::string_view name)
{
    // The names are 5 to 23 bytes long; anything else cannot match.
    if (name.size() < 5 || name.size() > 23)
        return std::nullopt;
    // The length check before comparing bytes skips most names cheaply; "login" and "logout"
    // already differ in size.
    for (const auto& n : command_names)
        if (n.name.size() == name.size() && n.name == name)
            return n.command;
    return std::nullopt;
}

std::string_view command_name(Command c)
{
    for (const auto& n : command_names)
        if (n.command == c)
            return n.name;
    // Only reached for a value outside the table, which gets an empty name.
    return {};
}

} // namespace tarvex::app
