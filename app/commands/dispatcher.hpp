#pragma once
// Maps the page's command names to their bodies. Each call becomes its own task on the
// executor and is answered exactly once; calls are never queued behind one another.
#include "app/commands/command_names.hpp"
#include "common/app_data.hpp"
#include "common/result.hpp"
#include "service/endpoint.hpp"
#include "vpn/tunnel_options.hpp"

#include <asio/any_io_executor.hpp>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace tarvex::app {

// Everything the command bodies need besides their arguments.
struct CommandContext {
    AppData& data;
    service::Endpoint service;
    vpn::TunnelOptions tunnel;
    std::string version;
};

// Worker threads of the command executor: one per core. Requests, process runs and
// activation's pauses are awaited without holding a thread, so a worker only ever
// computes, and a command stuck on the network or in activation delays no other.
std::size_t command_threads();

using Answer = std::function<void(Result<nlohmann::json>)>;

// Starts the named command on the executor and returns true; answer is called once,
// on an executor thread (get_connection_status only reads a flag: it is answered before
// this returns, on the calling thread). An unknown name returns false and nothing runs.
bool dispatch_command(const CommandContext& ctx, const asio::any_io_executor& executor,
    std::string_view name, nlohmann::json args, Answer answer);

} // namespace tarvex::app
