/*
 * Runs single libcurl easy transfers through the multi socket interface on an Asio strand. libcurl
 * names sockets through on_socket, which keeps one SocketWatch per socket and arms one-shot read
 * or write waits on it, and its timeout through on_timer, which sets a steady timer; each wake-up
 * calls act, which feeds curl_multi_socket_action and records the current handle's result. drive
 * adds the easy handle and sleeps on the wake timer until act cancels it. Handlers hold the
 * CurlMulti weakly, so freeing it ends their work.
 */
#include "service/curl_transfer.hpp"

#include <asio/co_spawn.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/posix/stream_descriptor.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>
#include <asio/use_awaitable.hpp>
#include <chrono>
#include <fcntl.h>
#include <map>
#include <optional>
#include <unistd.h>

namespace tarvex::service {

namespace {

using Strand = asio::strand<asio::any_io_executor>;
using Descriptor = asio::posix::stream_descriptor;

// One socket libcurl asked us to watch. The descriptor is our own duplicate of it, so
// that closing the watch never closes libcurl's socket.
struct SocketWatch {
    explicit SocketWatch(const Strand& strand) : fd(strand) {}
    Descriptor fd;
    curl_socket_t socket = CURL_SOCKET_BAD;
    int wanted = 0; // CURL_POLL_IN, CURL_POLL_OUT or CURL_POLL_INOUT
    // Keep a second wait of the same direction from being posted while one is pending.
    bool reading = false;
    bool writing = false;
};

void close_watch(SocketWatch& w)
{
    asio::error_code ignored;
    w.fd.close(ignored); // pending waits end with operation_aborted
}

} // namespace

struct CurlMulti : std::enable_shared_from_this<CurlMulti> {
    explicit CurlMulti(const asio::any_io_executor& executor)
        : strand(asio::make_strand(executor)), timer(strand), wake(strand)
    {
    }
    ~CurlMulti()
    {
        if (handle) {
            // Unhooked before cleanup so libcurl cannot reach on_socket or on_timer with a pointer
            // to the object being destroyed.
            curl_multi_setopt(handle, CURLMOPT_SOCKETFUNCTION, nullptr);
            curl_multi_setopt(handle, CURLMOPT_TIMERFUNCTION, nullptr);
            curl_multi_cleanup(handle);
        }
        for (auto& entry : watches)
            close_watch(*entry.second);
    }

    Strand strand;
    CURLM* handle = nullptr;
    asio::steady_timer timer; // libcurl's own timer
    asio::steady_timer wake;  // cancelled when the transfer has finished
    std::map<curl_socket_t, std::shared_ptr<SocketWatch>> watches;
    CURL* current = nullptr;
    // Empty until act sees the CURLMSG_DONE of current.
    std::optional<CURLcode> done;
};

namespace {

// Tells libcurl what happened and picks up the end of the transfer. On the strand only.
void act(CurlMulti& m, curl_socket_t fd, int events)
{
    int running = 0;
    curl_multi_socket_action(m.handle, fd, events, &running);
    int left = 0;
    while (CURLMsg* msg = curl_multi_info_read(m.handle, &left)) {
        // Messages for any other easy handle are read and dropped; only current's ends the wait.
        if (msg->msg == CURLMSG_DONE && msg->easy_handle == m.current) {
            m.done = msg->data.result;
            m.wake.cancel();
        }
    }
}

bool still_watched(const CurlMulti& m, const std::shared_ptr<SocketWatch>& w)
{
    // Compares identity, not just the number: a closed socket's number can return under a new
    // watch, and an old handler must not act for it.
    auto it = m.watches.find(w->socket);
    return it != m.watches.end() && it->second == w;
}

void arm(CurlMulti& m, const std::shared_ptr<SocketWatch>& w);

// The handlers hold the multi weakly: a call that ended frees it, and its waits then
// end with nothing to do.
void wait_for(CurlMulti& m, const std::shared_ptr<SocketWatch>& w, Descriptor::wait_type type)
{
    const bool reading = type == Descriptor::wait_read;
    (reading ? w->reading : w->writing) = true;
    w->fd.async_wait(type, [weak = m.weak_from_this(), w, reading](asio::error_code error) {
        (reading ? w->reading : w->writing) = false;
        auto multi = weak.lock();
        if (error || !multi || !still_watched(*multi, w))
            return;
        const int poll = reading ? CURL_POLL_IN : CURL_POLL_OUT;
        // wanted may have changed during the wait; act may also remove the watch, hence the second
        // check before re-arming.
        if ((w->wanted & poll) != 0)
            act(*multi, w->socket, reading ? CURL_CSELECT_IN : CURL_CSELECT_OUT);
        if (still_watched(*multi, w))
            arm(*multi, w);
    });
}

void arm(CurlMulti& m, const std::shared_ptr<SocketWatch>& w)
{
    if ((w->wanted & CURL_POLL_IN) != 0 && !w->reading)
        wait_for(m, w, Descriptor::wait_read);
    if ((w->wanted & CURL_POLL_OUT) != 0 && !w->writing)
        wait_for(m, w, Descriptor::wait_write);
}

int on_socket(CURL*, curl_socket_t fd, int what, void* user, void*)
{
    auto& m = *static_cast<CurlMulti*>(user);
    auto it = m.watches.find(fd);
    if (what == CURL_POLL_REMOVE) {
        if (it != m.watches.end()) {
            close_watch(*it->second);
            m.watches.erase(it);
        }
        return 0;
    }
    if (it == m.watches.end()) {
        // The duplicate carries close-on-exec, so started programs do not inherit it; a negative
        // answer tells libcurl the callback failed.
        int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
        if (copy < 0)
            return -1;
        auto w = std::make_shared<SocketWatch>(m.strand);
        asio::error_code error;
        w->fd.assign(copy, error);
        if (error) {
            ::close(copy);
            return -1;
        }
        w->socket = fd;
        it = m.watches.emplace(fd, std::move(w)).first;
    }
    // Replaced on each call: moving from CURL_POLL_OUT to CURL_POLL_IN leaves the pending write
    // wait, whose handler then neither acts nor re-arms writing.
    it->second->wanted = what;
    arm(m, it->second);
    return 0;
}

int on_timer(CURLM*, long timeout_ms, void* user)
{
    auto& m = *static_cast<CurlMulti*>(user);
    // A negative timeout means libcurl wants no timer.
    if (timeout_ms < 0) {
        m.timer.cancel();
        return 0;
    }
    // expires_after cancels any earlier wait, whose handler then sees an error and returns; 0
    // fires at once.
    m.timer.expires_after(std::chrono::milliseconds(timeout_ms));
    m.timer.async_wait([weak = m.weak_from_this()](asio::error_code error) {
        if (error)
            return;
        if (auto multi = weak.lock())
            act(*multi, CURL_SOCKET_TIMEOUT, 0);
    });
    return 0;
}

// Runs on the multi's strand, as do all its handlers.
asio::awaitable<CURLcode> drive(std::shared_ptr<CurlMulti> m, CURL* easy)
{
    // Reset per transfer so an earlier result cannot end this one.
    m->current = easy;
    m->done.reset();
    // The wake timer never expires on its own; only act's cancel ends the wait, and as_tuple keeps
    // that cancellation from throwing.
    m->wake.expires_at(asio::steady_timer::time_point::max());
    if (curl_multi_add_handle(m->handle, easy) != CURLM_OK)
        co_return CURLE_FAILED_INIT;
    // Adding set libcurl's timer to 0: the transfer starts from its handler.
    while (!m->done)
        (void)co_await m->wake.async_wait(asio::experimental::as_tuple(asio::use_awaitable));
    // Taken out so the same easy handle can be reset and added again for the next hop.
    curl_multi_remove_handle(m->handle, easy);
    m->current = nullptr;
    co_return *m->done;
}

} // namespace

std::shared_ptr<CurlMulti> open_curl_multi(const asio::any_io_executor& executor)
{
    auto m = std::make_shared<CurlMulti>(executor);
    m->handle = curl_multi_init();
    // The half-built object is freed here; its destructor skips cleanup because handle is null.
    if (!m->handle)
        return nullptr;
    curl_multi_setopt(m->handle, CURLMOPT_SOCKETFUNCTION, on_socket);
    // A raw pointer is enough: the destructor unhooks the callbacks before the object goes.
    curl_multi_setopt(m->handle, CURLMOPT_SOCKETDATA, m.get());
    curl_multi_setopt(m->handle, CURLMOPT_TIMERFUNCTION, on_timer);
    curl_multi_setopt(m->handle, CURLMOPT_TIMERDATA, m.get());
    return m;
}

asio::awaitable<CURLcode> perform(std::shared_ptr<CurlMulti> multi, CURL* easy)
{
    // Copied first: reading multi->strand inside the same call as std::move(multi) could see an
    // already moved-from pointer, since argument order is unspecified.
    Strand strand = multi->strand;
    // drive and every handler of this multi run on its strand, so their shared state is never
    // touched concurrently.
    co_return co_await asio::co_spawn(strand, drive(std::move(multi), easy), asio::use_awaitable);
}

} // namespace tarvex::service
