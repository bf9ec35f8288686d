/*
 * Implements the string, data and context helpers: text and bytes cross into Foundation as
 * autoreleased NSString and NSData and come back as std::string, and each runtime-declared class
 * gets one pointer-sized ivar that set_context and context_of find by name and copy at its byte
 * offset.
 */
#include "shell/cocoa/objc.hpp"

#include <cstddef>
#include <cstring>

namespace tarvex::shell::cocoa {

namespace {

constexpr NSUInteger utf8_encoding = 4; // NSUTF8StringEncoding
constexpr char context_ivar[] = "context";

} // namespace

id make(Class c) { return send(send(c, sel::alloc()), sel::init()); }

id ns_string(std::string_view text)
{
    id s = send<id, const void*, NSUInteger, NSUInteger>(
        send(cls::NSString(), sel::alloc()), sel::initWithBytes_length_encoding(), text.data(), text.size(), utf8_encoding);
    // A nil from init, for bytes that are not UTF-8, is returned as nullptr instead of being sent
    // autorelease.
    return s ? send(s, sel::autorelease()) : nullptr;
}

std::string to_string(id ns_string_value)
{
    if (!ns_string_value)
        return {};
    const char* text = send<const char*>(ns_string_value, sel::UTF8String());
    // UTF8String can return NULL, and that case becomes an empty string.
    return text ? text : "";
}

id ns_data(std::string_view bytes)
{
    return send<id, const void*, NSUInteger>(cls::NSData(), sel::dataWithBytes_length(), bytes.data(), bytes.size());
}

std::string to_bytes(id data)
{
    if (!data)
        return {};
    const void* bytes = send<const void*>(data, sel::bytes());
    NSUInteger length = send<NSUInteger>(data, sel::length());
    return bytes ? std::string(static_cast<const char*>(bytes), length) : std::string();
}

Class declare_class(const char* name, Class superclass)
{
    Class c = objc_allocateClassPair(superclass, name, 0);
    // The alignment argument is log2 of the byte alignment, so 8-byte pointers pass 3 and 4-byte
    // pointers pass 2; "^v" is the type encoding of void*.
    class_addIvar(c, context_ivar, sizeof(void*), alignof(void*) == 8 ? 3 : 2, "^v");
    return c;
}

void set_context(id object, void* context)
{
    Ivar ivar = class_getInstanceVariable(object_getClass(object), context_ivar);
    std::memcpy(reinterpret_cast<char*>(object) + ivar_getOffset(ivar), &context, sizeof context);
}

void* context_of(id object)
{
    Ivar ivar = class_getInstanceVariable(object_getClass(object), context_ivar);
    void* context = nullptr;
    std::memcpy(&context, reinterpret_cast<char*>(object) + ivar_getOffset(ivar), sizeof context);
    return context;
}

id make_with_context(Class c, void* context)
{
    id object = make(c);
    set_context(object, context);
    return object;
}

} // namespace tarvex::shell::cocoa
