#pragma once
// libcurl transfers on the command executor. The multi interface says which sockets to
// watch and when its timer is due (curl_multi_socket_action); the sockets are watched
// with Asio descriptors and the timer is a steady timer, so a transfer that waits for
// the network holds no thread. Every use of one multi handle runs on its own strand.
#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <curl/curl.h>
#include <memory>

namespace tarvex::service {

struct CurlMulti;

// One per call: its connection cache is kept over the call's redirects. Null when libcurl
// could not make one.
std::shared_ptr<CurlMulti> open_curl_multi(const asio::any_io_executor& executor);

// What curl_easy_perform would answer for easy, without blocking. One transfer at a time
// per multi handle; easy is out of it again when this returns.
asio::awaitable<CURLcode> perform(std::shared_ptr<CurlMulti> multi, CURL* easy);

} // namespace tarvex::service
