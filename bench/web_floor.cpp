// The floor of the desktop benchmarks: the least any WebKitGTK application costs. A bare
// window of the application's size with one web view, nothing else.
//   web_floor                      shows one small inline page (a line of text);
//   web_floor --ticking            the same page with a clock that changes once a second:
//                                  the least a screen with a running timer costs;
//   web_floor <page dir> <answers> shows a built page from its directory, with a stand-in
//                                  for the core's bridge that answers each command from the
//                                  JSON object in the file <answers> (command name -> value;
//                                  a missing command never answers). The idle benchmark puts
//                                  the page on its dashboard screens this way.
//   web_floor --software ...       any of the above drawn without GL, as the application
//                                  draws its page.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <fstream>
#include <iterator>
#include <string>

namespace {

constexpr char floor_page[] =
    "<!doctype html><html><head><meta charset=utf-8><title>floor</title></head>"
    "<body style=\"margin:0;background:#060b1f;color:#f1f8ff;font:16px sans-serif\">"
    "<p style=\"padding:40px\">The floor: a bare web view with one line of text.</p></body></html>";

constexpr char ticking_page[] =
    "<!doctype html><html><head><meta charset=utf-8><title>floor</title></head>"
    "<body style=\"margin:0;background:#060b1f;color:#f1f8ff;font:16px sans-serif\">"
    "<p style=\"padding:40px\">The floor, ticking: <span id=t>00:00:00</span></p>"
    "<script>let s=0;const t=document.getElementById('t');setInterval(()=>{s++;"
    "t.textContent=new Date(s*1000).toISOString().slice(11,19);},1000);</script></body></html>";

std::string read_text(const char* path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string page_dir;

const char* mime_of(const std::string& path)
{
    auto ends = [&](const char* s) { return path.ends_with(s); };
    if (ends(".html")) return "text/html";
    if (ends(".js")) return "text/javascript";
    if (ends(".css")) return "text/css";
    if (ends(".svg")) return "image/svg+xml";
    if (ends(".png")) return "image/png";
    if (ends(".woff2")) return "font/woff2";
    return "application/octet-stream";
}

// Files of the page directory; unknown paths get the entry. Compressed flags are inflated.
void serve(WebKitURISchemeRequest* request, gpointer)
{
    std::string path = webkit_uri_scheme_request_get_path(request);
    if (path.find("..") != std::string::npos)
        path = "/index.html";
    std::string file = page_dir + path;
    if (path == "/" || !g_file_test(file.c_str(), G_FILE_TEST_IS_REGULAR))
        file = page_dir + "/index.html";
    std::string bytes = read_text(file.c_str());
    GInputStream* stream = g_memory_input_stream_new_from_data(g_memdup2(bytes.data(), bytes.size()), static_cast<gssize>(bytes.size()), g_free);
    gint64 length = static_cast<gint64>(bytes.size());
    if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0x1f && static_cast<unsigned char>(bytes[1]) == 0x8b) {
        GConverter* gunzip = G_CONVERTER(g_zlib_decompressor_new(G_ZLIB_COMPRESSOR_FORMAT_GZIP));
        GInputStream* plain = g_converter_input_stream_new(stream, gunzip);
        g_object_unref(gunzip);
        g_object_unref(stream);
        stream = plain;
        length = -1;
    }
    webkit_uri_scheme_request_finish(request, stream, length, mime_of(file));
    g_object_unref(stream);
}

// Answers every invoke from the table; listen() never fires.
std::string stand_in_bridge(const std::string& answers)
{
    return "(() => { const answers = " + answers + ";"
        "window.__TARVEX__ = Object.freeze({"
        " invoke: (name) => name in answers ? Promise.resolve(answers[name]) : new Promise(() => {}),"
        " listen: () => Promise.resolve(() => {}), unlisten: () => {} }); })();";
}

} // namespace

int main(int argc, char** argv)
{
    gtk_init(&argc, &argv);
    bool software = argc >= 2 && std::string(argv[1]) == "--software";
    if (software) {
        argv++;
        argc--;
    }
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), "floor");
    gtk_window_set_default_size(GTK_WINDOW(window), 900, 580);
    gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);

    WebKitSettings* settings = webkit_settings_new();
    if (software)
        webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    WebKitWebView* view = nullptr;
    if (argc == 3) {
        page_dir = argv[1];
        WebKitWebContext* context = webkit_web_context_new_ephemeral();
        webkit_web_context_register_uri_scheme(context, "page", serve, nullptr, nullptr);
        WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
        webkit_security_manager_register_uri_scheme_as_secure(security, "page");
        webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "page");
        WebKitUserContentManager* manager = webkit_user_content_manager_new();
        std::string script = stand_in_bridge(read_text(argv[2]));
        WebKitUserScript* bridge = webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
            WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
        webkit_user_content_manager_add_script(manager, bridge);
        webkit_user_script_unref(bridge);
        view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", manager,
            "settings", settings, nullptr));
        webkit_web_view_load_uri(view, "page://localhost/");
    } else {
        bool ticking = argc == 2 && std::string(argv[1]) == "--ticking";
        view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "settings", settings, nullptr));
        webkit_web_view_load_html(view, ticking ? ticking_page : floor_page, nullptr);
    }
    g_object_unref(settings);
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    gtk_widget_show_all(window);
    gtk_main();
    return 0;
}
