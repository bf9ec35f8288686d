#pragma once
// Plain C++ on the Objective-C runtime: every message goes through objc_msgSend cast to
// the exact function type of the method, so neither an Objective-C compiler nor the SDK's
// framework headers are needed. No method used here returns a structure, which keeps
// objc_msgSend_stret out of the picture on x86_64.
#include "shell/cocoa/objc_names.hpp"

#include <objc/message.h>
#include <objc/runtime.h>
#include <string>
#include <string_view>

namespace tarvex::shell::cocoa {

// Core Graphics geometry as AppKit takes it (CGFloat is double on 64-bit macOS).
using CGFloat = double;
struct CGPoint {
    CGFloat x = 0;
    CGFloat y = 0;
};
struct CGSize {
    CGFloat width = 0;
    CGFloat height = 0;
};
struct CGRect {
    CGPoint origin;
    CGSize size;
};
using NSInteger = long;
using NSUInteger = unsigned long;

// Sends selector to receiver as a method of type R(Args...).
template <typename R = id, typename... Args>
R send(id receiver, SEL selector, Args... args)
{
    using Method = R (*)(id, SEL, Args...);
    return reinterpret_cast<Method>(reinterpret_cast<void*>(&objc_msgSend))(receiver, selector, args...);
}

template <typename R = id, typename... Args>
R send(Class receiver, SEL selector, Args... args)
{
    return send<R, Args...>(reinterpret_cast<id>(receiver), selector, args...);
}

// Sends selector to the superclass's implementation, for overridden methods.
template <typename R = void, typename... Args>
R send_super(id receiver, Class superclass, SEL selector, Args... args)
{
    objc_super target{receiver, superclass};
    using Method = R (*)(objc_super*, SEL, Args...);
    return reinterpret_cast<Method>(reinterpret_cast<void*>(&objc_msgSendSuper))(&target, selector, args...);
}

// [[cls alloc] init] — owned by the caller (release it, or keep it for good).
id make(Class c);

// An autoreleased NSString holding text (UTF-8); nil when text is not UTF-8.
id ns_string(std::string_view text);
// The UTF-8 text of an NSString; empty for nil.
std::string to_string(id ns_string_value);
// An autoreleased NSData with a copy of bytes.
id ns_data(std::string_view bytes);
// The bytes of an NSData; empty for nil.
std::string to_bytes(id data);

// Classes declared at run time carry one pointer of ours (the shell, a window entry),
// kept in an instance variable named "context". The caller adds the methods, then calls
// objc_registerClassPair, once per process.
Class declare_class(const char* name, Class superclass);
void set_context(id object, void* context);
void* context_of(id object);
// A new instance of a class made by declare_class, carrying context. Owned by the caller.
id make_with_context(Class c, void* context);

// Blocks handed to us by AppKit and WebKit, called through the block ABI: a block is an
// object whose fourth field is the function to call, with the block itself as its first
// argument.
struct BlockLiteral {
    void* isa;
    int flags;
    int reserved;
    void* invoke;
    void* descriptor;
};

template <typename... Args>
void call_block(id block, Args... args)
{
    auto* literal = reinterpret_cast<BlockLiteral*>(block);
    using Invoke = void (*)(BlockLiteral*, Args...);
    reinterpret_cast<Invoke>(literal->invoke)(literal, args...);
}

} // namespace tarvex::shell::cocoa

// From the system's block runtime (libSystem): blocks outlive the call that gave them only
// as copies.
extern "C" {
void* _Block_copy(const void* block);
void _Block_release(const void* block);
}
