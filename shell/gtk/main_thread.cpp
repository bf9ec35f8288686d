/*
 * Queues closures onto GLib's default main context and builds per-user data and cache paths under
 * the application's identifier.
 */
#include "shell/gtk/gtk_shell.hpp"

namespace tarvex::shell::gtk {

namespace {

gboolean run_once(gpointer data)
{
    auto* fn = static_cast<std::function<void()>*>(data);
    (*fn)();
    // The source is removed, so each closure runs once.
    return G_SOURCE_REMOVE;
}

// This frees the heap copy after the run, or if the source is destroyed without running.
void drop(gpointer data) { delete static_cast<std::function<void()>*>(data); }

} // namespace

void on_main_thread(std::function<void()> fn)
{
    auto* heap = new std::function<void()>(std::move(fn));
    // A null context is the default one. GLib runs the closure at once if the caller owns that
    // context, and queues it otherwise.
    g_main_context_invoke_full(nullptr, G_PRIORITY_DEFAULT, run_once, heap, drop);
}

std::string data_dir(const std::string& identifier)
{
    // For identifier "id", this gives "<user data dir>/id". g_autofree frees the buffer after it
    // is copied into the returned string.
    g_autofree char* dir = g_build_filename(g_get_user_data_dir(), identifier.c_str(), nullptr);
    return dir;
}

std::string cache_dir(const std::string& identifier)
{
    g_autofree char* dir = g_build_filename(g_get_user_cache_dir(), identifier.c_str(), nullptr);
    return dir;
}

} // namespace tarvex::shell::gtk
