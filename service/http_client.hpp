#pragma once
// The client of the service's REST interface: origin + "/api/v1" + path, JSON bodies.
//
// One libcurl easy handle per call, run through the multi interface on the calling
// coroutine's executor (service/curl_transfer.hpp): waiting for the service holds no thread. Headers are exactly "Authorization: Bearer <token>"
// (when a token is given), "Content-Type: application/json" (when a body is given) and
// "Accept: */*"; nothing else is added. Redirects are followed up to 10 in a row, only
// to https, and the bearer token is dropped once a redirect leaves the first origin.
// TLS is verified against Endpoint::ca_file, or the system store when that is empty;
// the proxy comes from the usual environment variables. A proxy that refuses to open the
// tunnel (CONNECT answered 403, 407, ...) is a failure to send: its reply is never taken
// for the service's.
//
// Failure texts: "error sending request for url (URL)", "error following redirect for
// url (URL)", "builder error" and, from read_json, "error decoding response body".
#include "common/result.hpp"
#include "service/endpoint.hpp"

#include <asio/awaitable.hpp>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace tarvex::service {

enum class Method { get, post };

struct Reply {
    long status = 0;
    std::string body;
    bool body_complete = true; // false when the connection broke while the body was read
};

// origin + "/api/v1" + path, joined as plain text.
std::string api_url(const Endpoint& ep, std::string_view path);

// Sends one request and suspends until the whole reply is in.
asio::awaitable<Result<Reply>> send(Endpoint ep, Method method, std::string path,
    std::optional<std::string> bearer, std::optional<nlohmann::json> body);

// The whole body as one JSON value of any kind, or "error decoding response body".
Result<nlohmann::json> read_json(const Reply& reply);

// 200 to 299.
bool is_success(const Reply& reply);

// The text under key when value is an object holding a JSON string there; else nothing.
std::optional<std::string> string_field(const nlohmann::json& value, std::string_view key);

// The standard reason phrase of a status, or "<unknown status code>".
std::string_view reason_phrase(long status);

// "403 Forbidden": the three-digit code, a space and its reason phrase.
std::string status_line(long status);

// The request body as sent: compact, keys in ascending order.
std::string body_text(const nlohmann::json& body);

} // namespace tarvex::service
