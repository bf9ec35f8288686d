// The hand-off to the main thread through Grand Central Dispatch's main queue, which the
// application's run loop drains.
#include "shell/cocoa/cocoa_shell.hpp"

#include <dispatch/dispatch.h>
#include <pthread.h>

namespace tarvex::shell::cocoa {

namespace {

// Objects autoreleased by fn are freed when it returns, not whenever the run loop next
// drains its own pool.
void run_in_pool(const std::function<void()>& fn)
{
    id pool = make(cls::NSAutoreleasePool());
    fn();
    send<void>(pool, sel::drain());
}

void run_and_drop(void* data)
{
    std::unique_ptr<std::function<void()>> fn(static_cast<std::function<void()>*>(data));
    run_in_pool(*fn);
}

void run_borrowed(void* data) { run_in_pool(*static_cast<const std::function<void()>*>(data)); }

} // namespace

void on_main_thread(std::function<void()> fn)
{
    if (pthread_main_np() != 0) {
        fn();
        return;
    }
    dispatch_async_f(dispatch_get_main_queue(), new std::function<void()>(std::move(fn)), run_and_drop);
}

void on_main_thread_and_wait(const std::function<void()>& fn)
{
    if (pthread_main_np() != 0) {
        fn();
        return;
    }
    dispatch_sync_f(dispatch_get_main_queue(), const_cast<std::function<void()>*>(&fn), run_borrowed);
}

} // namespace tarvex::shell::cocoa
