#include "app/run.hpp"

#include "app/call_router.hpp"
#include "app/config/app_config.hpp"
#include "app/config/build_config.hpp"
#include "app/config/demo_config.hpp"
#include "app/config/embedded_page.hpp"
#include "app/config/window_icon.hpp"
#include "app/lifecycle.hpp"
#include "common/program_path.hpp"
#include "service/token_store.hpp"
#include "service/updater/directory_install.hpp"
#include "vpn/tunnel.hpp"

#include <asio/thread_pool.hpp>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

namespace tarvex::app {

namespace {

// Linux: the running program, so that an update follows how this copy was installed. On
// the Mac the updater replaces the bundle around the program instead.
std::filesystem::path running_program()
{
#if defined(__linux__)
    return program_path().value_or(std::filesystem::path());
#else
    return {};
#endif
}

service::updater::UpdaterConfig updater_config()
{
    return {config::updater_endpoint, config::updater_pubkey, config::version, config::service_ca_file, {},
        running_program()};
}

[[noreturn]] void fatal(const std::string& reason)
{
    std::fprintf(stderr, "fatal: running the application failed: %s\n", reason.c_str());
    std::fflush(stderr);
    std::_Exit(1);
}

} // namespace

int run()
{
    // The machine's actual condition first: a tunnel left up by an earlier run (or the
    // leftovers of a crashed one cleaned up), then the saved token.
    vpn::TunnelOptions tunnel;
    tunnel.helper_dir = config::helper_dir;
    bool tunnel_up = vpn::tunnel_alive_at_start(tunnel);
    // This version has started: the one an update replaced is no longer needed.
    if (auto program = running_program(); !program.empty())
        service::updater::remove_previous_directory(program);
    auto token = service::load_token();

    shell::AppConfig app;
    app.identifier = config::identifier;
    app.product_name = config::product_name;
    app.scheme = config::page_scheme;
    app.window = config::main_window();
    app.icon_rgba = config::window_icon_rgba();
    app.icon_size = config::window_icon_size;
    app.automation_allowed = config::automation_allowed;
    app.page = [](std::string_view path) { return config::load_page_file(config::embedded_page_files(), path); };

    // Shared state, the executor and the call context live until the process ends:
    // nothing is torn down at exit.
    auto* data = new AppData;
    data->connected = tunnel_up;
    data->token = std::move(token);
    auto* pool = new asio::thread_pool(command_threads());
    auto* calls = new CallContext{
        CommandContext{*data, service::Endpoint{config::service_origin, config::service_ca_file}, tunnel, config::version},
        FacilityContext{pool->get_executor(), updater_config()},
        config::tunnel_disabled,
    };

    app.setup = setup;
    app.on_call = [calls](shell::Shell& shell, shell::Call& call, shell::Reply& reply) {
        return route_call(*calls, shell, call, reply);
    };

    auto code = shell::run_app(std::move(app));
    if (!code)
        fatal(code.error());
    return *code;
}

} // namespace tarvex::app
