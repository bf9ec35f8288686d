/*
 * Runs one blocking HTTP GET through libcurl and streams the reply to two callbacks. A Transfer,
 * shared between fetch and the write callback, gives on_start exactly one call with the status and
 * length before any body bytes. If on_start declines, on_write aborts the transfer and fetch turns
 * that abort back into success. fetch_whole builds on fetch to collect the whole body in memory.
 */
#include "service/updater/fetch.hpp"

#include <curl/curl.h>
#include <memory>
#include <mutex>

namespace tarvex::service::updater {

namespace {

struct Transfer {
    CURL* curl = nullptr;
    const OnReplyStart* on_start = nullptr;
    const OnBodyChunk* on_chunk = nullptr;
    bool started = false;
    bool dropped = false; // on_start declined the body
};

// The reply's status and headers are complete once the first body bytes arrive (or the
// transfer ends without a body): hand them over exactly once.
bool start_reply(Transfer& t)
{
    t.started = true;
    long status = 0;
    curl_easy_getinfo(t.curl, CURLINFO_RESPONSE_CODE, &status);
    curl_off_t length = -1;
    curl_easy_getinfo(t.curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    std::optional<std::uint64_t> content_length;
    if (length >= 0)
        content_length = static_cast<std::uint64_t>(length);
    // content_length stays empty when libcurl reports -1, meaning no length is known.
    if (!(*t.on_start)(status, content_length))
        t.dropped = true;
    return !t.dropped;
}

std::size_t on_write(char* data, std::size_t size, std::size_t count, void* user)
{
    auto& t = *static_cast<Transfer*>(user);
    // Returning 0 makes libcurl abort with CURLE_WRITE_ERROR, which fetch treats as success when
    // on_start declined.
    if (!t.started && !start_reply(t))
        return 0;
    if (t.dropped)
        return 0;
    (*t.on_chunk)(std::string_view(data, size * count));
    return size * count;
}

bool scheme_allowed(std::string_view url, std::string_view protocols)
{
    auto colon = url.find("://");
    if (colon == std::string_view::npos || colon == 0)
        return false;
    std::string scheme;
    for (char c : url.substr(0, colon))
        scheme += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    std::string_view list = protocols;
    while (!list.empty()) {
        auto comma = list.find(',');
        if (list.substr(0, comma) == scheme)
            return true;
        if (comma == std::string_view::npos)
            break;
        list.remove_prefix(comma + 1);
    }
    return false;
}

void init_curl_once()
{
    static std::once_flag once;
    // curl_global_init must not run concurrently with other libcurl calls; call_once runs it at
    // most once across threads.
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct CurlDeleter {
    void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct SlistDeleter {
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

} // namespace

// For example "tarvex-updater/1.2.3".
std::string updater_user_agent(std::string_view app_version)
{
    return "tarvex-updater/" + std::string(app_version);
}

Result<FetchReply> fetch(const FetchRequest& request, const OnReplyStart& on_start, const OnBodyChunk& on_chunk)
{
    if (!scheme_allowed(request.url, request.protocols))
        return fail("builder error");
    init_curl_once();
    std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
    if (!curl)
        return fail("builder error");

    std::unique_ptr<curl_slist, SlistDeleter> headers;
    std::string accept = "Accept: " + request.accept;
    headers.reset(curl_slist_append(nullptr, accept.c_str()));

    Transfer t;
    t.curl = curl.get();
    t.on_start = &on_start;
    t.on_chunk = &on_chunk;

    CURL* c = curl.get();
    curl_easy_setopt(c, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(c, CURLOPT_USERAGENT, request.user_agent.c_str());
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, request.protocols.c_str());
    curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, request.protocols.c_str());
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(c, CURLOPT_MAXREDIRS, 10L);
    // libcurl then uses no signals, as multi-threaded use requires.
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
    // 2 requires the certificate to match the host name.
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!request.ca_file.empty())
        curl_easy_setopt(c, CURLOPT_CAINFO, request.ca_file.c_str());
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_write);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);

    CURLcode rc = curl_easy_perform(c);
    // A write error caused by on_start declining is the caller's choice, not a failure.
    if (rc == CURLE_WRITE_ERROR && t.dropped)
        rc = CURLE_OK;
    // Too many redirects, or a scheme libcurl will not use, are both reported as a redirect
    // failure for the requested URL.
    if (rc == CURLE_TOO_MANY_REDIRECTS || rc == CURLE_UNSUPPORTED_PROTOCOL)
        return fail("error following redirect for url (" + request.url + ")");
    // Once the reply has started, a later failure means the body was cut off partway.
    if (rc != CURLE_OK && t.started)
        return fail("error decoding response body");
    if (rc != CURLE_OK)
        return fail("error sending request for url (" + request.url + ")");
    // A reply with no body bytes never reached on_write; this call still gives on_start its one
    // call.
    if (!t.started)
        start_reply(t);

    FetchReply reply;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &reply.status);
    return reply;
}

Result<FetchedBody> fetch_whole(const FetchRequest& request)
{
    FetchedBody result;
    auto reply = fetch(
        request, [](long, std::optional<std::uint64_t>) { return true; },
        [&](std::string_view chunk) { result.body.append(chunk); });
    if (!reply)
        return fail(reply.error());
    result.status = reply->status;
    return result;
}

} // namespace tarvex::service::updater
