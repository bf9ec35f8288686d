/*
 * Reads the tunnel interface's state from sysfs without root. check_tunnel_alive tests the up bit
 * of its flags, and tunnel_transfer reads its two byte counters. The sysfs root is a parameter. A
 * missing or unparsable file gives false or nothing.
 */
#include "vpn/linux/probes.hpp"

#include "vpn/linux/helper_request.hpp"

#include <charconv>
#include <fstream>

namespace tarvex::vpn::linux_tunnel {

namespace {

// Parses only the first whitespace-separated token of the file, and the whole token must parse.
std::optional<std::uint64_t> read_number(const std::string& path, int base)
{
    std::ifstream in(path);
    std::string text;
    if (!(in >> text))
        return std::nullopt;
    // The flags file holds text such as "0x1091", and from_chars does not take the "0x" prefix.
    if (base == 16 && text.starts_with("0x"))
        text.erase(0, 2);
    std::uint64_t value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    if (ec != std::errc{} || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

std::string interface_dir(const std::string& root) { return root + "/" + interface_name; }

} // namespace

bool check_tunnel_alive(const std::string& sys_class_net)
{
    // 0x1091 has the low bit set, so the interface is up; 0x1090 would count as down.
    constexpr std::uint64_t iff_up = 0x1;
    auto flags = read_number(interface_dir(sys_class_net) + "/flags", 16);
    return flags && (*flags & iff_up) != 0;
}

std::optional<Transfer> tunnel_transfer(const std::string& sys_class_net)
{
    std::string stats = interface_dir(sys_class_net) + "/statistics/";
    auto rx = read_number(stats + "rx_bytes", 10);
    auto tx = read_number(stats + "tx_bytes", 10);
    // Both counters must be readable, or no Transfer is returned.
    if (!rx || !tx)
        return std::nullopt;
    return Transfer{*rx, *tx};
}

} // namespace tarvex::vpn::linux_tunnel
