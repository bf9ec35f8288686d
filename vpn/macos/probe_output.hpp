#pragma once
// Reading the probes' process output, kept apart from the runs so it can be tested alone.
#include "vpn/macos/probes.hpp"

#include <cstdint>
#include <optional>
#include <string_view>

namespace tarvex::vpn::macos {

// ifconfig's output for the interface lists the flag UP (case-sensitive, anywhere).
bool interface_listed_up(std::string_view ifconfig_output);

// Exactly two pieces separated by white space: (received, sent). A piece that is not an
// unsigned 64-bit decimal (an optional leading "+" allowed) counts as 0.
std::optional<WgTransfer> parse_transfer(std::string_view perl_output);

// The perl program that asks the daemon's socket for its counters.
extern const char transfer_program[];

} // namespace tarvex::vpn::macos
