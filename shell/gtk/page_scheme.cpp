// Serves the embedded page from the application's own scheme. The page loads nothing
// from the network: every file comes from the table compiled into the program.
#include "shell/gtk/gtk_shell.hpp"

namespace tarvex::shell::gtk {

namespace {

void finish_with_error(WebKitURISchemeRequest* request, const std::string& text)
{
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, text.c_str());
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
}

void serve_page_file(WebKitURISchemeRequest* request, gpointer data)
{
    auto& shell = *static_cast<GtkShell*>(data);
    const char* path = webkit_uri_scheme_request_get_path(request);
    auto file = shell.config.page(path ? path : "/");
    if (!file) {
        finish_with_error(request, file.error());
        return;
    }
    auto* bytes = new std::string(std::move(file->bytes));
    GBytes* body = g_bytes_new_with_free_func(bytes->data(), bytes->size(),
        [](gpointer p) { delete static_cast<std::string*>(p); }, bytes);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(body);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(body)));
    webkit_uri_scheme_response_set_status(response, 200, nullptr);
    webkit_uri_scheme_response_set_content_type(response, file->mime.c_str());
    // Also as a header, so the page's fetch() sees the type.
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", file->mime.c_str());
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(body);
}

} // namespace

void register_page_scheme(GtkShell& shell)
{
    const char* scheme = shell.config.scheme.c_str();
    webkit_web_context_register_uri_scheme(shell.context, scheme, serve_page_file, &shell, nullptr);
    // Newer WebKitGTK skips the handler for top-level loads of a scheme that is not CORS-enabled.
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(shell.context);
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme);
}

} // namespace tarvex::shell::gtk
