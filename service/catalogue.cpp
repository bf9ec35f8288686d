// get_servers: the service's catalogue, handed to the page unchanged.
#include "service/commands.hpp"
#include "service/http_client.hpp"

namespace tarvex::service {

Result<json> get_servers(const Endpoint& ep)
{
    auto reply = send(ep, Method::get, "/servers", std::nullopt, std::nullopt);
    if (!reply)
        return fail(reply.error());
    // The status is not judged: a JSON body of any reply is the answer.
    return read_json(*reply);
}

} // namespace tarvex::service
