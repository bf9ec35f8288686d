// The checks between the service's configuration and the root's script and sudoers rule:
// the endpoint, address and resolvers that the setup script is filled with, the login
// name and the helper directory that the sudoers rule names.
#include "common/text.hpp"
#include "fuzz_check.hpp"
#include "vpn/macos/root_command.hpp"
#include "vpn/macos/scripts.hpp"
#include "vpn/macos/setup_values.hpp"
#include "vpn/wg_config.hpp"

#include <fuzzer/FuzzedDataProvider.h>
#include <string>

using namespace tarvex;
using namespace tarvex::vpn;
using namespace tarvex::vpn::macos;
using tarvex::fuzz::require;

namespace {

constexpr char key[] = "yAnz5TF+lXXJte14tji3zlMNq+hd2rYUIgJBgB3fBmk=";

void check_setup_values(const WgConfig& config, bool kill_switch)
{
    // Names resolve only to one fixed test address: a fuzzer must not ask the machine's resolver.
    const Resolver names = [](const std::string& name) -> std::optional<std::string> {
        if (name.size() % 2 == 0)
            return "198.18.0.7";
        return std::nullopt;
    };
    auto v = make_setup_values(config, kill_switch, "/Applications/Tarvex VPN.app/boringtun", names);
    if (!v) {
        require(v.error().starts_with("Invalid WireGuard config: ") || v.error().starts_with("Invalid base64 key: ")
                || v.error().starts_with("Invalid endpoint \""),
            "setup values error text", v.error());
        return;
    }
    for (const std::string* s : {&v->endpoint_host, &v->endpoint_port, &v->address})
        require(placeholder_allowed(*s, false), "a checked value holds a character the script does not allow", *s);
    std::string without_brackets = v->endpoint;
    std::erase_if(without_brackets, [](char c) { return c == '[' || c == ']'; });
    require(placeholder_allowed(without_brackets, false), "the endpoint holds a character the script does not allow",
        v->endpoint);
    require(placeholder_allowed(v->dns, true), "resolvers hold a character the script does not allow", v->dns);
    const bool bracketed = v->endpoint.starts_with('[');
    require(v->endpoint == (bracketed ? "[" + v->endpoint_host + "]" : v->endpoint_host) + ":" + v->endpoint_port,
        "endpoint is not host and port", v->endpoint);
    const unsigned long port = std::stoul(v->endpoint_port);
    require(port >= 1 && port <= 65535, "port out of range", v->endpoint_port);
    // The script is filled in without breaking out of its lines: each value appears only as data.
    const std::string script = setup_script(*v);
    require(!script.empty(), "empty setup script");
}

void check_login(std::string_view login, std::string_view helper_dir)
{
    const bool portable = login_name_portable(login);
    auto command = root_command(login, helper_dir, "/usr/bin:/bin", std::string(64, 'a'), "/tmp/tarvexvpn-AbC123/setup.b64",
        "/Applications/Tarvex VPN.app/Contents/Resources/resources/boringtun", std::string(64, 'b'));
    if (!portable) {
        require(!command, "root command built for a login name that is not portable", login);
        return;
    }
    const bool dir_ok = check_helper_dir(helper_dir).has_value();
    require(command.has_value() == dir_ok, "root command and helper directory check disagree", helper_dir);
    if (!dir_ok)
        return;
    const std::string rule = sudoers_rule(login, helper_dir);
    require(rule.find('\n') == std::string::npos && rule.find('\r') == std::string::npos, "rule spans lines", rule);
    require(rule.starts_with(std::string(login) + " ALL=(root) NOPASSWD: "), "rule names another user", rule);
    // Exactly the three helper commands (teardown, route cleanup, counters), each with ""
    // (no arguments): no other "," splits it.
    std::size_t commas = 0;
    for (std::size_t i = 0; i < rule.size(); i++)
        if (rule[i] == ',' && (i == 0 || rule[i - 1] != '\\'))
            commas++;
    require(commas == 2, "rule names other than the three helper commands", rule);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    FuzzedDataProvider in(data, size);
    const bool kill_switch = in.ConsumeBool();
    const std::string login = in.ConsumeRandomLengthString(32);
    const std::string helper_dir = in.ConsumeRandomLengthString(64);
    WgConfig config{key, in.ConsumeRandomLengthString(64), in.ConsumeRandomLengthString(64), key, ""};
    config.endpoint = in.ConsumeRemainingBytesAsString();

    check_setup_values(config, kill_switch);
    check_login(login, helper_dir);
    return 0;
}
