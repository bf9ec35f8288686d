// The argument layer of the command dispatcher: any JSON for any command name. Only the
// arguments are taken; no command body runs.
#include "app/commands/arguments.hpp"
#include "app/commands/command_names.hpp"
#include "fuzz_check.hpp"

#include <fuzzer/FuzzedDataProvider.h>
#include <string>

using namespace tarvex;
using namespace tarvex::app;
using nlohmann::json;
using tarvex::fuzz::require;

namespace {

// The thirteen commands. Every parsed input is run through each of them, and each must be found
// again by its own name.
constexpr Command all_commands[] = {Command::login, Command::register_account, Command::get_saved_auth,
    Command::logout, Command::refresh_user, Command::get_servers, Command::ping_server, Command::check_for_updates,
    Command::connect_vpn, Command::disconnect_vpn, Command::get_connection_status, Command::check_connection_health,
    Command::get_connection_stats};

// The value under key when the page gave one (null counts as absent).
const json* given(const json& args, const char* key)
{
    // Anything other than an object has no keys, so for an array, number or string every key
    // counts as not given.
    if (!args.is_object())
        return nullptr;
    auto it = args.find(key);
    // A key set to null is treated like a missing key. For example, {"killSwitch": null} must
    // leave the taken kill switch false.
    return it == args.end() || it->is_null() ? nullptr : &*it;
}

// A successful take must hold the page's string byte for byte. A missing key or a non-string value
// fails here, so it implies that the key was a string.
void require_string_taken(const json& args, const char* key, const std::string& taken)
{
    const json* v = given(args, key);
    require(v && v->is_string() && v->get<std::string>() == taken, "taken string differs from the page's", key);
}

// A rejection names the command and one of its keys.
void check_rejection(Command c, const std::string& text)
{
    const std::string name(command_name(c));
    // For example, a refused login must contain "command `login`" somewhere in its text, and any
    // refusal must start with "invalid args `".
    require(text.find("command `" + name + "`") != std::string::npos, "rejection does not name the command", text);
    require(text.starts_with("invalid args `"), "rejection does not name the key", text);
}

void check_command(Command c, const json& args)
{
    // The result holds either one argument variant or the refusal text.
    auto taken = take_arguments(c, args);
    if (!taken) {
        // Only the four commands that take arguments may refuse. The other nine must accept any
        // JSON, even a bare number.
        require(c == Command::login || c == Command::register_account || c == Command::ping_server
                || c == Command::connect_vpn,
            "a command without arguments rejected its call", taken.error());
        check_rejection(c, taken.error());
        return;
    }
    if (auto* s = std::get_if<SignInArguments>(&*taken)) {
        require(c == Command::login || c == Command::register_account, "sign-in arguments for another command");
        require_string_taken(args, "email", s->email);
        require_string_taken(args, "password", s->password);
    } else if (auto* p = std::get_if<PingArguments>(&*taken)) {
        require(c == Command::ping_server, "ping arguments for another command");
        require_string_taken(args, "ip", p->ip);
    } else if (auto* k = std::get_if<ConnectArguments>(&*taken)) {
        require(c == Command::connect_vpn, "connect arguments for another command");
        require_string_taken(args, "serverId", k->server_id);
        const json* kill = given(args, "killSwitch");
        // When given, killSwitch must be a boolean equal to the taken flag. When it is absent or
        // null, the flag must be false.
        require(kill ? kill->is_boolean() && kill->get<bool>() == k->kill_switch : !k->kill_switch, "killSwitch");
        const json* provider = given(args, "dnsProvider");
        // When it is absent or null, the taken provider is empty. When given, the taken text
        // equals it.
        require(provider ? provider->get<std::string>() == k->dns_provider : k->dns_provider.empty(), "dnsProvider");
        const json* custom = given(args, "customDns");
        require(custom ? custom->get<std::string>() == k->custom_dns : k->custom_dns.empty(), "customDns");
    } else {
        // No argument variant was taken. That is allowed only for the nine commands without
        // arguments.
        require(c != Command::login && c != Command::register_account && c != Command::ping_server
                && c != Command::connect_vpn,
            "a command with arguments took none");
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    FuzzedDataProvider in(data, size);
    // The name takes up to 32 bytes, and everything after it is the JSON body.
    const std::string name = in.ConsumeRandomLengthString(32);
    const std::string body = in.ConsumeRemainingBytesAsString();

    // Names: exactly the thirteen, byte for byte.
    if (auto c = find_command(name))
        require(command_name(*c) == name, "found a command under another name", name);

    // Parsing without exceptions turns invalid JSON into a discarded value, so such inputs stop
    // after the name check.
    json args = json::parse(body, nullptr, false);
    if (args.is_discarded())
        return 0;
    for (Command c : all_commands) {
        require(find_command(command_name(c)) == c, "a command is not found by its own name");
        check_command(c, args);
    }
    return 0;
}
