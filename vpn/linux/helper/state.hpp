#pragma once
// The helper's record of what it changed, under the root-owned state directory, so that
// "down" and "recover" undo exactly that, even after a crash of whoever asked for "up".
#include "common/result.hpp"

#include <map>
#include <string>

namespace tarvex::vpn::linux_tunnel {

inline constexpr char state_dir[] = "/run/tarvexvpn";
inline constexpr char record_file[] = "/run/tarvexvpn/record";
inline constexpr char saved_resolv_conf[] = "/run/tarvexvpn/resolv.conf.saved";

// key=value lines; written whole through a temporary file and a rename.
using Record = std::map<std::string, std::string>;

bool record_exists();
Record read_record();
Status write_record(const Record& record);
// Removes the record and the state directory (only files of ours are in it).
void remove_state();

} // namespace tarvex::vpn::linux_tunnel
