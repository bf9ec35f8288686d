#pragma once
// The updater's two GETs (manifest and archive) over libcurl: TLS against the given CA
// file or the system store, the proxy from the environment, redirects up to 10.
//
// Transport failures carry the client's usual texts: "error sending request for url
// (URL)", "error following redirect for url (URL)" and "builder error".
#include "common/result.hpp"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace tarvex::service::updater {

struct FetchRequest {
    std::string url;
    std::string accept;
    std::string user_agent;
    std::string ca_file;                  // empty: the system trust store
    std::string protocols = "https";      // allowed schemes, also for redirects
};

struct FetchReply {
    long status = 0;
};

// Told once, before any body bytes, the final status and the Content-Length (nothing
// when the reply has none). Returning false drops the body and ends the transfer.
using OnReplyStart = std::function<bool(long status, std::optional<std::uint64_t> content_length)>;
// Called with each piece of the body as it arrives.
using OnBodyChunk = std::function<void(std::string_view chunk)>;

Result<FetchReply> fetch(const FetchRequest& request, const OnReplyStart& on_start, const OnBodyChunk& on_chunk);

// Convenience: the status and the whole body.
struct FetchedBody {
    long status = 0;
    std::string body;
};
Result<FetchedBody> fetch_whole(const FetchRequest& request);

// "User-Agent" value for the updater's requests.
std::string updater_user_agent(std::string_view app_version);

} // namespace tarvex::service::updater
