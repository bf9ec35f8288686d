// get_servers: the service's catalogue, handed to the page unchanged.
#include "service/commands.hpp"
#include "service/http_client.hpp"

namespace tarvex::service {

asio::awaitable<Result<json>> get_servers(Endpoint ep)
{
    auto reply = co_await send(std::move(ep), Method::get, "/servers", std::nullopt, std::nullopt);
    if (!reply)
        co_return fail(reply.error());
    // The status is not judged: a JSON body of any reply is the answer.
    co_return read_json(*reply);
}

} // namespace tarvex::service
