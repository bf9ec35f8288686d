/*
 * Turns a WireGuard config into an up request and runs the root helper to bring the tunnel up or
 * down. up_request parses the config, splits its comma lists and applies the same grammar check
 * the helper uses. activate_tunnel then runs the helper and confirms through sysfs that the
 * interface is up. deactivate_tunnel calls the helper only when the interface is up or the record
 * file exists.
 */
#include "vpn/linux/tunnel.hpp"

#include "vpn/linux/helper/state.hpp"
#include "vpn/linux/probes.hpp"
#include "vpn/linux/root_helper.hpp"
#include "vpn/wg_config.hpp"

#include "common/text.hpp"

#include <cstdio>
#include <fstream>
#include <sys/stat.h>

namespace tarvex::vpn::linux_tunnel {

namespace {

std::vector<std::string> split_list(std::string_view text)
{
    std::vector<std::string> items;
    while (!text.empty()) {
        auto comma = text.find(',');
        auto item = trim_whitespace(text.substr(0, comma));
        if (!item.empty())
            items.emplace_back(item);
        text.remove_prefix(comma == std::string_view::npos ? text.size() : comma + 1);
    }
    return items;
}

// A bare address gets the host prefix of its family.
std::string with_prefix(const std::string& address)
{
    if (address.find('/') != std::string::npos)
        return address;
    return address + (is_ipv6(address) ? "/128" : "/32");
}

} // namespace

bool record_present()
{
    struct stat st{};
    return ::stat(record_file, &st) == 0;
}

// Needs an exact "state=up" line, with no trimming.
bool record_says_up()
{
    std::ifstream in(record_file);
    for (std::string line; std::getline(in, line);)
        if (line == "state=up")
            return true;
    return false;
}

Result<HelperRequest> up_request(std::string_view config, bool kill_switch)
{
    auto parsed = parse_wg_config(config);
    if (!parsed)
        return fail(parsed.error());
    // The hex result is discarded; the conversion is used only to report its error text for a bad
    // key.
    for (const auto& key : {parsed->private_key, parsed->public_key})
        if (auto hex = wg_key_to_hex(key); !hex)
            return fail(hex.error());
    HelperRequest r;
    r.verb = Verb::up;
    r.private_key = parsed->private_key;
    r.public_key = parsed->public_key;
    r.endpoint = parsed->endpoint;
    for (const auto& a : split_list(parsed->address))
        r.addresses.push_back(with_prefix(a));
    // Every request routes all IPv4 and IPv6 traffic through the tunnel.
    r.allowed_ips = {"0.0.0.0/0", "::/0"};
    r.dns = split_list(parsed->dns);
    r.kill_switch = kill_switch;
    // The helper checks the same grammar as root; checking here first names the problem
    // before anyone is asked for a password.
    if (auto checked = parse_request(format_request(r)); !checked)
        return fail("Invalid WireGuard config: " + checked.error());
    return r;
}

asio::awaitable<Status> activate_tunnel(std::string config, bool kill_switch, TunnelOptions opts)
{
    auto request = up_request(config, kill_switch);
    if (!request)
        co_return fail(request.error());
    if (auto run = co_await run_helper(opts, std::move(*request)); !run)
        co_return fail(run.error());
    // A helper that exits successfully is not enough; the interface must also show the up flag.
    if (!check_tunnel_alive())
        co_return fail("The tunnel interface is not up after the helper finished");
    co_return Status{};
}

asio::awaitable<Status> deactivate_tunnel(TunnelOptions opts)
{
    // With neither an up interface nor a record there is nothing to undo, so no one is asked for
    // authorisation.
    if (!check_tunnel_alive() && !record_present())
        co_return Status{};
    auto run = co_await run_helper(opts, verb_only(Verb::down));
    if (run)
        co_return Status{};
    // The helper's text goes only to stderr; the caller gets the fixed cleanup_failed_text.
    std::fprintf(stderr, "[vpn] deactivate_tunnel: %s\n", run.error().c_str());
    co_return fail(cleanup_failed_text);
}

} // namespace tarvex::vpn::linux_tunnel
