#pragma once
// The core's only shared state. Each field has its own lock, held for one copy or one
// write and never across a request, a script run or a dialog. It lives in common/ so
// the command bodies in service/ and vpn/ can take it by reference.
#include <mutex>
#include <optional>
#include <string>

namespace tarvex {

struct AppData {
    mutable std::mutex connected_lock;
    bool connected = false;
    mutable std::mutex token_lock;
    std::optional<std::string> token;
};

inline bool read_connected(const AppData& data)
{
    std::lock_guard lock(data.connected_lock);
    return data.connected;
}

inline void write_connected(AppData& data, bool value)
{
    std::lock_guard lock(data.connected_lock);
    data.connected = value;
}

inline std::optional<std::string> read_token(const AppData& data)
{
    std::lock_guard lock(data.token_lock);
    return data.token;
}

inline void write_token(AppData& data, std::optional<std::string> value)
{
    std::lock_guard lock(data.token_lock);
    data.token = std::move(value);
}

} // namespace tarvex
