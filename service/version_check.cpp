// check_for_updates: the service's latest client version against the application's own.
#include "service/commands.hpp"
#include "service/http_client.hpp"
#include "service/semver.hpp"

namespace tarvex::service {

asio::awaitable<Result<json>> check_for_updates(Endpoint ep, std::string app_version)
{
    auto reply = co_await send(ep, Method::get, "/version", std::nullopt, std::nullopt);
    if (!reply)
        co_return fail(reply.error());
    if (!is_success(*reply))
        co_return fail("Failed to check for updates");
    auto value = read_json(*reply);
    if (!value)
        co_return fail(value.error());
    auto latest = string_field(*value, "version").value_or(app_version);
    auto download = string_field(*value, "download_url").value_or(ep.origin + "/download/TarvexVPN.dmg");
    // Only a strictly newer version counts; an older, equal or unreadable one does not.
    const bool newer = is_newer_version(latest, app_version);
    json answer{{"download_url", std::move(download)}, {"latest_version", std::move(latest)},
        {"update_available", newer}};
    co_return answer;
}

} // namespace tarvex::service
