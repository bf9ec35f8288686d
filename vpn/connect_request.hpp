#pragma once
// What the page asks of a connect, with its optional arguments already defaulted.
#include <string>

namespace tarvex::vpn {

struct ConnectRequest {
    std::string server_id;
    bool kill_switch = false;
    std::string dns_provider;
    std::string custom_dns;
};

} // namespace tarvex::vpn
