#include "vpn/connection_flow.hpp"

#include "common/async.hpp"
#include "service/http_client.hpp"
#include "vpn/dns_rewrite.hpp"

#include <algorithm>
#include <asio/experimental/awaitable_operators.hpp>
#include <cctype>

namespace tarvex::vpn {

namespace {

using nlohmann::json;
using service::Method;

bool says_already_connected(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(),
        [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text.find("already connected") != std::string::npos;
}

asio::awaitable<Result<service::Reply>> request_connect(const service::Endpoint& ep, const std::string& token,
    const std::string& server_id)
{
    json body{{"server_id", server_id}};
    co_return co_await service::send(ep, Method::post, "/connection/connect", token, std::move(body));
}

asio::awaitable<void> tell_disconnected(const service::Endpoint& ep, const std::string& token)
{
    (void)co_await service::send(ep, Method::post, "/connection/disconnect", token, std::nullopt);
}

// A refusal's own text, or "Connection failed".
Result<std::string> refusal_text(const service::Reply& reply)
{
    auto value = service::read_json(reply);
    if (!value)
        return fail(value.error());
    return service::string_field(*value, "error").value_or("Connection failed");
}

// The first request, with the activation's own look-ahead beside it.
asio::awaitable<Result<service::Reply>> request_connect_with(const service::Endpoint& ep, const std::string& token,
    const std::string& server_id, const TunnelSteps& steps)
{
    using namespace asio::experimental::awaitable_operators;
    if (!steps.ahead)
        co_return co_await request_connect(ep, token, server_id);
    co_return co_await on_own_strand(request_connect(ep, token, server_id) && steps.ahead());
}

// Brings the tunnel up from a successful reply's configuration; a reply without one is
// returned as it is.
asio::awaitable<Result<json>> activate_from(AppData& data, service::Reply reply, const ConnectRequest& req,
    const TunnelSteps& steps)
{
    auto value = service::read_json(reply);
    if (!value)
        co_return fail(value.error());
    auto config = service::string_field(*value, "config_string");
    if (!config)
        co_return std::move(*value);

    std::string rewritten = rewrite_dns_in_config(*config, req.dns_provider, req.custom_dns);
    auto activated = co_await steps.activate(std::move(rewritten), req.kill_switch);
    if (!activated)
        co_return fail(activated.error());
    write_connected(data, true);
    co_return std::move(*value);
}

asio::awaitable<Result<json>> retry_connect(AppData& data, const service::Endpoint& ep, const std::string& token,
    const ConnectRequest& req, const TunnelSteps& steps)
{
    auto reply = co_await request_connect(ep, token, req.server_id);
    if (!reply)
        co_return fail(reply.error());
    if (!service::is_success(*reply)) {
        auto again = refusal_text(*reply);
        co_return fail(again ? *again : again.error());
    }
    co_return co_await activate_from(data, std::move(*reply), req, steps);
}

} // namespace

asio::awaitable<Result<json>> connect_through(AppData& data, const service::Endpoint& ep,
    ConnectRequest req, const TunnelSteps& steps)
{
    auto token = read_token(data);
    if (!token)
        co_return fail("Не авторизован");

    auto reply = co_await request_connect_with(ep, *token, req.server_id, steps);
    if (!reply)
        co_return fail(reply.error());
    if (!service::is_success(*reply)) {
        auto refused = refusal_text(*reply);
        if (!refused)
            co_return fail(refused.error());
        if (!says_already_connected(*refused))
            co_return fail(*refused);
        // The service still holds an earlier connection: drop ours and theirs, then try once
        // more. With the kill switch wanted, ours is left to the activation, which rebuilds
        // it with the new kill switch loaded before the old tunnel goes; a teardown here
        // would lift the kill switch until then. Should no new tunnel come of the retry, it
        // goes after all.
        if (!req.kill_switch)
            (void)co_await steps.deactivate();
        co_await tell_disconnected(ep, *token);
        auto retried = co_await retry_connect(data, ep, *token, req, steps);
        bool rebuilt = retried && service::string_field(*retried, "config_string");
        if (req.kill_switch && !rebuilt)
            (void)co_await steps.deactivate();
        co_return retried;
    }
    co_return co_await activate_from(data, std::move(*reply), req, steps);
}

asio::awaitable<Result<json>> disconnect_through(AppData& data, const service::Endpoint& ep, TunnelSteps steps)
{
    auto token = read_token(data);
    if (auto down = co_await steps.deactivate(); !down)
        co_return fail(down.error());
    write_connected(data, false);
    if (token)
        co_await tell_disconnected(ep, *token);
    co_return json(nullptr);
}

} // namespace tarvex::vpn
