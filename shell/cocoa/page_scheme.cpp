// Serves the embedded page from the application's own scheme. The page loads nothing
// from the network: every file comes from the table compiled into the program. Each
// request is answered before the handler returns, so there is nothing to stop later.
#include "shell/cocoa/cocoa_shell.hpp"

namespace tarvex::shell::cocoa {

namespace {

id header_fields(const std::string& mime, std::size_t length)
{
    id keys[] = {ns_string("Content-Type"), ns_string("Content-Length")};
    id values[] = {ns_string(mime), ns_string(std::to_string(length))};
    return send<id, id*, id*, NSUInteger>(cls::NSDictionary(), sel::dictionaryWithObjects_forKeys_count(), values, keys, 2);
}

void answer(id task, id url, NSInteger status, const std::string& mime, const std::string& bytes)
{
    id response = send<id, id, NSInteger, id, id>(send(cls::NSHTTPURLResponse(), sel::alloc()),
        sel::initWithURL_statusCode_HTTPVersion_headerFields(), url, status, ns_string("HTTP/1.1"),
        header_fields(mime, bytes.size()));
    send<void, id>(task, sel::didReceiveResponse(), response);
    send<void>(response, sel::release());
    send<void, id>(task, sel::didReceiveData(), ns_data(bytes));
    send<void>(task, sel::didFinish());
}

// webView:startURLSchemeTask:
void start_task(id self, SEL, id, id task)
{
    auto& shell = *static_cast<CocoaShell*>(context_of(self));
    id url = send(send(task, sel::request()), sel::URL());
    std::string path = to_string(send(url, sel::path()));
    auto file = shell.config.page(path.empty() ? "/" : path);
    if (!file) {
        answer(task, url, 404, "text/plain; charset=utf-8", file.error());
        return;
    }
    answer(task, url, 200, file->mime, file->bytes);
}

// webView:stopURLSchemeTask:
void stop_task(id, SEL, id, id) {}

Class scheme_handler_class()
{
    static const Class made = [] {
        Class c = declare_class(own::TarvexSchemeHandler, cls::NSObject());
        class_addMethod(c, sel::webView_startURLSchemeTask(), reinterpret_cast<IMP>(start_task), "v@:@@");
        class_addMethod(c, sel::webView_stopURLSchemeTask(), reinterpret_cast<IMP>(stop_task), "v@:@@");
        if (Protocol* p = proto::WKURLSchemeHandler())
            class_addProtocol(c, p);
        objc_registerClassPair(c);
        return c;
    }();
    return made;
}

} // namespace

id make_page_scheme_handler(CocoaShell& shell) { return make_with_context(scheme_handler_class(), &shell); }

} // namespace tarvex::shell::cocoa
