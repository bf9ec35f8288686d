#pragma once
// One simulated macOS per test: the machine, the service on its loopback, and the
// command dispatcher with an executor, as the application wires them.
#include "app/commands/dispatcher.hpp"
#include "tests/sim/sim_machine.hpp"
#include "tests/sim/sim_service.hpp"

#include <asio/thread_pool.hpp>
#include <future>
#include <gtest/gtest.h>
#include <memory>
#include <optional>

namespace tarvex::sim {

using nlohmann::json;
using namespace std::chrono_literals;

// Collects what the process writes to its standard error (file descriptor 2) while alive.
struct StderrCapture {
    StderrCapture();
    ~StderrCapture();
    std::string finish(); // restores the descriptor and returns what was written
    int saved = -1;
    std::string path;
};

std::vector<std::string> lines_starting_with(const std::string& text, const std::string& prefix);

class SimTest : public ::testing::Test {
protected:
    // Builds the machine and starts the service and the executor inside it.
    void boot(const MachineOptions& options = {});
    void TearDown() override;

    // Dispatches a command and waits for its single answer.
    Result<json> call(std::string_view name, json args = json::object());
    std::future<Result<json>> call_async(std::string_view name, json args = json::object());
    json connect_args(bool kill_switch = false) const;
    // Runs a command in a forked copy of this process (inside the same simulated machine,
    // with its own executor) and kills that copy with SIGKILL once reached() holds, or after
    // 20 s. Returns whether reached() held.
    bool run_killed_at(std::string_view name, json args, const std::function<bool()>& reached);

    AppData data;
    Machine machine;
    std::unique_ptr<SimService> service;
    std::optional<app::CommandContext> context;
    std::unique_ptr<asio::thread_pool> pool;

private:
    bool booted = false;
};

} // namespace tarvex::sim
