#include "service/http_client.hpp"

#include "service/curl_transfer.hpp"

#include <algorithm>
#include <asio/this_coro.hpp>
#include <chrono>
#include <curl/curl.h>
#include <memory>
#include <mutex>

namespace tarvex::service {

namespace {

using nlohmann::json;
using Clock = std::chrono::steady_clock;

constexpr int max_redirects = 10;

struct CurlCleanup {
    void operator()(CURL* h) const { curl_easy_cleanup(h); }
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
    void operator()(CURLU* u) const { curl_url_cleanup(u); }
    void operator()(char* s) const { curl_free(s); }
};
using EasyHandle = std::unique_ptr<CURL, CurlCleanup>;
using HeaderList = std::unique_ptr<curl_slist, CurlCleanup>;
using UrlHandle = std::unique_ptr<CURLU, CurlCleanup>;
using CurlText = std::unique_ptr<char, CurlCleanup>;

// libcurl's global set-up is not safe to race with the first handles.
void init_curl_once()
{
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// A header value may hold visible bytes, spaces and tabs; no control bytes, no DEL.
bool is_header_value(std::string_view value)
{
    return std::ranges::all_of(value, [](char c) {
        auto b = static_cast<unsigned char>(c);
        return (b >= 0x20 && b != 0x7f) || b == '\t';
    });
}

std::string sending_error(const std::string& url) { return "error sending request for url (" + url + ")"; }
std::string redirect_error(const std::string& url) { return "error following redirect for url (" + url + ")"; }

struct UrlParts {
    std::string scheme;
    std::string host;
    std::string port;
};

// Scheme, host and port (the scheme's default when none is written), as libcurl reads them.
std::optional<UrlParts> url_parts(const std::string& url)
{
    UrlHandle u(curl_url());
    if (!u || curl_url_set(u.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK)
        return std::nullopt;
    auto part = [&](CURLUPart which, unsigned flags) -> std::optional<std::string> {
        char* raw = nullptr;
        if (curl_url_get(u.get(), which, &raw, flags) != CURLUE_OK)
            return std::nullopt;
        CurlText text(raw);
        return std::string(text.get());
    };
    auto scheme = part(CURLUPART_SCHEME, 0);
    auto host = part(CURLUPART_HOST, 0);
    auto port = part(CURLUPART_PORT, CURLU_DEFAULT_PORT);
    if (!scheme || !host || !port)
        return std::nullopt;
    return UrlParts{*scheme, *host, *port};
}

bool same_origin(const UrlParts& a, const UrlParts& b)
{
    return a.scheme == b.scheme && a.host == b.host && a.port == b.port;
}

// True when a proxy was asked for a tunnel and did not open it (403, 407, ...). The
// service never saw the request then, whatever the proxy wrote back.
bool proxy_refused_tunnel(CURL* h)
{
    long code = 0;
    curl_easy_getinfo(h, CURLINFO_HTTP_CONNECTCODE, &code);
    return code != 0 && (code < 200 || code > 299);
}

bool is_redirect_status(long status)
{
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// What one hop of a call sends.
struct Hop {
    std::string url;
    Method method;
    bool with_body;
    bool with_bearer;
};

// What one hop received.
struct Received {
    long status = 0;
    bool headers_done = false; // the final header block ended
    std::string body;
};

size_t on_header(char* data, size_t size, size_t count, void* user)
{
    auto* got = static_cast<Received*>(user);
    std::string_view line(data, size * count);
    if (line.starts_with("HTTP/")) {
        got->headers_done = false;
        auto space = line.find(' ');
        got->status = space == std::string_view::npos ? 0 : std::strtol(line.data() + space + 1, nullptr, 10);
    } else if (line == "\r\n" || line == "\n") {
        got->headers_done = got->status >= 200; // 1xx blocks are followed by another
    }
    return size * count;
}

// Replies larger than this are cut off and read as broken ("error decoding response
// body"): no reply of the service comes near it, and an endless body must not take the
// memory of the machine before the time bound fires.
constexpr std::size_t max_body_bytes = 16 * 1024 * 1024;

size_t on_body(char* data, size_t size, size_t count, void* user)
{
    auto* got = static_cast<Received*>(user);
    if (size * count > max_body_bytes - got->body.size())
        return 0; // libcurl stops the transfer with a write error
    got->body.append(data, size * count);
    return size * count;
}

long remaining_ms(Clock::time_point deadline)
{
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return std::max<long>(static_cast<long>(left), 1);
}

// Sets every option of one hop on a freshly reset handle.
HeaderList configure(CURL* h, const Endpoint& ep, const Hop& hop, const std::optional<std::string>& bearer,
    const std::string& payload, Received& got, Clock::time_point deadline)
{
    curl_easy_reset(h);
    curl_easy_setopt(h, CURLOPT_URL, hop.url.c_str());
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L); // followed by hand, see send()
    // A proxy's answer to CONNECT is not the service's: keep its headers out of on_header.
    curl_easy_setopt(h, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    const long total = remaining_ms(deadline);
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, total);
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, std::min<long>(static_cast<long>(ep.bound.connect.count()), total));
    if (!ep.ca_file.empty()) {
        curl_easy_setopt(h, CURLOPT_CAINFO, ep.ca_file.c_str());
        curl_easy_setopt(h, CURLOPT_CAPATH, nullptr);
    }
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &got);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &got);

    // "Expect:" and an empty "Content-Type:" stop libcurl from adding its own.
    curl_slist* headers = curl_slist_append(nullptr, "Accept: */*");
    headers = curl_slist_append(headers, "Expect:");
    if (hop.with_bearer && bearer)
        headers = curl_slist_append(headers, ("Authorization: Bearer " + *bearer).c_str());
    if (hop.with_body)
        headers = curl_slist_append(headers, "Content-Type: application/json");
    else if (hop.method == Method::post)
        headers = curl_slist_append(headers, "Content-Type:");
    HeaderList list(headers);
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, list.get());

    if (hop.method == Method::get) {
        curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
        return list;
    }
    curl_easy_setopt(h, CURLOPT_POST, 1L);
    const std::string_view sent = hop.with_body ? std::string_view(payload) : std::string_view("");
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(sent.size()));
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, sent.data());
    return list;
}

// The next hop after a redirect reply, as the usual browser rules have it: 303 turns
// into GET, and so do 301 and 302 after a POST; 307 and 308 repeat the request.
Hop next_hop(const Hop& hop, long status, std::string url, bool same_origin_as_first)
{
    Hop next = hop;
    next.url = std::move(url);
    if (status == 303 || ((status == 301 || status == 302) && hop.method == Method::post)) {
        next.method = Method::get;
        next.with_body = false;
    }
    // Once the chain leaves the first origin the token stays behind for good.
    next.with_bearer = hop.with_bearer && same_origin_as_first;
    return next;
}

} // namespace

std::string api_url(const Endpoint& ep, std::string_view path)
{
    return ep.origin + "/api/v1" + std::string(path);
}

std::string body_text(const json& body) { return body.dump(-1, ' ', false, json::error_handler_t::replace); }

asio::awaitable<Result<Reply>> send(Endpoint ep, Method method, std::string path, std::optional<std::string> bearer,
    std::optional<json> body)
{
    init_curl_once();
    if (bearer && !is_header_value("Bearer " + *bearer))
        co_return fail("builder error");
    Hop hop{api_url(ep, path), method, body.has_value(), bearer.has_value()};
    const auto first = url_parts(hop.url);
    if (!first || (first->scheme != "https" && first->scheme != "http"))
        co_return fail("builder error");
    const std::string payload = body ? body_text(*body) : std::string();
    EasyHandle handle(curl_easy_init());
    auto multi = open_curl_multi(co_await asio::this_coro::executor);
    if (!handle || !multi)
        co_return fail("builder error");
    const auto deadline = Clock::now() + ep.bound.total;

    for (int followed = 0;; followed++) {
        Received got;
        auto headers = configure(handle.get(), ep, hop, bearer, payload, got, deadline);
        const CURLcode rc = co_await perform(multi, handle.get());
        if (rc == CURLE_URL_MALFORMAT)
            co_return fail("builder error");
        if (proxy_refused_tunnel(handle.get()))
            co_return fail(sending_error(hop.url));
        if (rc != CURLE_OK && !got.headers_done)
            co_return fail(sending_error(hop.url));
        if (rc != CURLE_OK) // the reply began but its body broke off
            co_return Reply{got.status, std::move(got.body), false};

        long status = 0;
        curl_easy_getinfo(handle.get(), CURLINFO_RESPONSE_CODE, &status);
        char* location = nullptr;
        curl_easy_getinfo(handle.get(), CURLINFO_REDIRECT_URL, &location);
        if (!is_redirect_status(status) || !location)
            co_return Reply{status, std::move(got.body), true};

        if (followed == max_redirects)
            co_return fail(redirect_error(hop.url));
        const auto next = url_parts(location);
        // Only https: the password and the token never travel in clear text.
        if (!next || next->scheme != "https")
            co_return fail(redirect_error(hop.url));
        hop = next_hop(hop, status, location, same_origin(*first, *next));
    }
}

Result<json> read_json(const Reply& reply)
{
    if (!reply.body_complete || reply.body.empty())
        return fail("error decoding response body");
    json value = json::parse(reply.body, nullptr, false);
    if (value.is_discarded())
        return fail("error decoding response body");
    return value;
}

bool is_success(const Reply& reply) { return reply.status >= 200 && reply.status <= 299; }

std::optional<std::string> string_field(const json& value, std::string_view key)
{
    if (!value.is_object())
        return std::nullopt;
    auto it = value.find(key);
    if (it == value.end() || !it->is_string())
        return std::nullopt;
    return it->get<std::string>();
}

} // namespace tarvex::service
