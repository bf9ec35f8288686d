/*
 * Each list is an X-macro: the same rows are expanded below with different definitions of X, so
 * one row yields a cached runtime lookup in cls or proto, a registered selector in sel, a
 * constexpr name string in own, or an extern C declaration for a constant. No expansion reads the
 * header, owner or release columns, so they stay in the source and never reach the program. Adding
 * a name therefore means adding one row, and callers reach it only through the namespace accessor.
 * Lookups run lazily, on the first call of each accessor, not when the program loads.
 */
#pragma once
// Every Objective-C name this shell uses, in one table: the classes it looks up, the
// selectors it sends or implements, the protocols it adopts and the one exported constant
// it reads. Each entry says which public header declares it and the macOS release that
// introduced it, so the list can be checked against AppKit's, Foundation's and WebKit's
// public headers. The highest release here (11.0) is the bundle's minimum system version.
//
// Nothing outside this table spells an Objective-C name: the code calls cls::NSWindow(),
// sel::orderOut(), and so on.
#include <objc/runtime.h>

// X(identifier, "name", "declared in", "macOS")
#define TARVEX_COCOA_CLASSES(X) \
    X(NSObject, "NSObject", "objc/NSObject.h", "10.0") \
    X(NSAutoreleasePool, "NSAutoreleasePool", "Foundation/NSAutoreleasePool.h", "10.0") \
    X(NSString, "NSString", "Foundation/NSString.h", "10.0") \
    X(NSData, "NSData", "Foundation/NSData.h", "10.0") \
    X(NSDictionary, "NSDictionary", "Foundation/NSDictionary.h", "10.0") \
    X(NSURL, "NSURL", "Foundation/NSURL.h", "10.0") \
    X(NSURLRequest, "NSURLRequest", "Foundation/NSURLRequest.h", "10.2") \
    X(NSHTTPURLResponse, "NSHTTPURLResponse", "Foundation/NSURLResponse.h", "10.2") \
    X(NSJSONSerialization, "NSJSONSerialization", "Foundation/NSJSONSerialization.h", "10.7") \
    X(NSApplication, "NSApplication", "AppKit/NSApplication.h", "10.0") \
    X(NSEvent, "NSEvent", "AppKit/NSEvent.h", "10.0") \
    X(NSWindow, "NSWindow", "AppKit/NSWindow.h", "10.0") \
    X(NSMenu, "NSMenu", "AppKit/NSMenu.h", "10.0") \
    X(NSMenuItem, "NSMenuItem", "AppKit/NSMenuItem.h", "10.0") \
    X(NSStatusBar, "NSStatusBar", "AppKit/NSStatusBar.h", "10.0") \
    X(NSImage, "NSImage", "AppKit/NSImage.h", "10.0") \
    X(NSBitmapImageRep, "NSBitmapImageRep", "AppKit/NSBitmapImageRep.h", "10.0") \
    X(NSWorkspace, "NSWorkspace", "AppKit/NSWorkspace.h", "10.0") \
    X(WKWebView, "WKWebView", "WebKit/WKWebView.h", "10.10") \
    X(WKWebViewConfiguration, "WKWebViewConfiguration", "WebKit/WKWebViewConfiguration.h", "10.10") \
    X(WKUserScript, "WKUserScript", "WebKit/WKUserScript.h", "10.10") \
    X(WKContentWorld, "WKContentWorld", "WebKit/WKContentWorld.h", "11.0")

// Protocols adopted by the classes this shell declares at run time.
#define TARVEX_COCOA_PROTOCOLS(X) \
    X(NSApplicationDelegate, "NSApplicationDelegate", "AppKit/NSApplication.h", "10.6") \
    X(NSWindowDelegate, "NSWindowDelegate", "AppKit/NSWindow.h", "10.6") \
    X(WKNavigationDelegate, "WKNavigationDelegate", "WebKit/WKNavigationDelegate.h", "10.10") \
    X(WKURLSchemeHandler, "WKURLSchemeHandler", "WebKit/WKURLSchemeHandler.h", "10.13") \
    X(WKScriptMessageHandlerWithReply, "WKScriptMessageHandlerWithReply", "WebKit/WKScriptMessageHandlerWithReply.h", "11.0")

// X(identifier, "selector", "class or protocol", "macOS")
#define TARVEX_COCOA_SELECTORS(X) \
    /* sent */ \
    X(alloc, "alloc", "NSObject", "10.0") \
    X(init, "init", "NSObject", "10.0") \
    X(retain, "retain", "NSObject", "10.0") \
    X(release, "release", "NSObject", "10.0") \
    X(autorelease, "autorelease", "NSObject", "10.0") \
    X(respondsToSelector, "respondsToSelector:", "NSObject", "10.0") \
    X(drain, "drain", "NSAutoreleasePool", "10.4") \
    X(initWithBytes_length_encoding, "initWithBytes:length:encoding:", "NSString", "10.0") \
    X(UTF8String, "UTF8String", "NSString", "10.0") \
    X(dataWithBytes_length, "dataWithBytes:length:", "NSData", "10.0") \
    X(bytes, "bytes", "NSData", "10.0") \
    X(length, "length", "NSData", "10.0") \
    X(dictionaryWithObjects_forKeys_count, "dictionaryWithObjects:forKeys:count:", "NSDictionary", "10.0") \
    X(URLWithString, "URLWithString:", "NSURL", "10.0") \
    X(absoluteString, "absoluteString", "NSURL", "10.0") \
    X(reload, "reload", "WKWebView", "10.10") \
    X(path, "path", "NSURL", "10.0") \
    X(requestWithURL, "requestWithURL:", "NSURLRequest", "10.2") \
    X(URL, "URL", "NSURLRequest", "10.2") \
    X(initWithURL_statusCode_HTTPVersion_headerFields, "initWithURL:statusCode:HTTPVersion:headerFields:", "NSHTTPURLResponse", "10.7") \
    X(isValidJSONObject, "isValidJSONObject:", "NSJSONSerialization", "10.7") \
    X(dataWithJSONObject_options_error, "dataWithJSONObject:options:error:", "NSJSONSerialization", "10.7") \
    X(JSONObjectWithData_options_error, "JSONObjectWithData:options:error:", "NSJSONSerialization", "10.7") \
    X(sharedApplication, "sharedApplication", "NSApplication", "10.0") \
    X(setActivationPolicy, "setActivationPolicy:", "NSApplication", "10.6") \
    X(setDelegate, "setDelegate:", "NSApplication, NSWindow", "10.0") \
    X(delegate, "delegate", "NSApplication", "10.0") \
    X(setMainMenu, "setMainMenu:", "NSApplication", "10.0") \
    X(setServicesMenu, "setServicesMenu:", "NSApplication", "10.0") \
    X(setWindowsMenu, "setWindowsMenu:", "NSApplication", "10.0") \
    X(setHelpMenu, "setHelpMenu:", "NSApplication", "10.6") \
    X(run, "run", "NSApplication", "10.0") \
    X(stop, "stop:", "NSApplication", "10.0") \
    X(postEvent_atStart, "postEvent:atStart:", "NSApplication", "10.0") \
    X(activateIgnoringOtherApps, "activateIgnoringOtherApps:", "NSApplication", "10.0") \
    X(currentEvent, "currentEvent", "NSApplication", "10.0") \
    X(orderFrontStandardAboutPanel, "orderFrontStandardAboutPanel:", "NSApplication", "10.0") \
    X(hide, "hide:", "NSApplication", "10.0") \
    X(hideOtherApplications, "hideOtherApplications:", "NSApplication", "10.0") \
    X(unhideAllApplications, "unhideAllApplications:", "NSApplication", "10.0") \
    X(arrangeInFront, "arrangeInFront:", "NSApplication", "10.0") \
    X(undo, "undo:", "no header: the standard Edit menu action (NSWindow answers it)", "10.0") \
    X(redo, "redo:", "no header: the standard Edit menu action (NSWindow answers it)", "10.0") \
    X(cut, "cut:", "NSText (the standard Edit menu action)", "10.0") \
    X(copy, "copy:", "NSText (the standard Edit menu action)", "10.0") \
    X(paste, "paste:", "NSText (the standard Edit menu action)", "10.0") \
    X(selectAll, "selectAll:", "NSText (the standard Edit menu action)", "10.0") \
    X(otherEventWithType, "otherEventWithType:location:modifierFlags:timestamp:windowNumber:context:subtype:data1:data2:", "NSEvent", "10.0") \
    X(type, "type", "NSEvent", "10.0") \
    X(initWithContentRect_styleMask_backing_defer, "initWithContentRect:styleMask:backing:defer:", "NSWindow", "10.0") \
    X(setTitle, "setTitle:", "NSWindow", "10.0") \
    X(setContentView, "setContentView:", "NSWindow", "10.0") \
    X(setContentMinSize, "setContentMinSize:", "NSWindow", "10.3") \
    X(setReleasedWhenClosed, "setReleasedWhenClosed:", "NSWindow", "10.0") \
    X(center, "center", "NSWindow", "10.0") \
    X(orderFront, "orderFront:", "NSWindow", "10.0") \
    X(orderOut, "orderOut:", "NSWindow", "10.0") \
    X(makeKeyAndOrderFront, "makeKeyAndOrderFront:", "NSWindow", "10.0") \
    X(performClose, "performClose:", "NSWindow", "10.0") \
    X(performMiniaturize, "performMiniaturize:", "NSWindow", "10.0") \
    X(performZoom, "performZoom:", "NSWindow", "10.0") \
    X(toggleFullScreen, "toggleFullScreen:", "NSWindow", "10.7") \
    X(performWindowDragWithEvent, "performWindowDragWithEvent:", "NSWindow", "10.11") \
    X(initWithTitle, "initWithTitle:", "NSMenu", "10.0") \
    X(addItem, "addItem:", "NSMenu", "10.0") \
    X(popUpMenuPositioningItem_atLocation_inView, "popUpMenuPositioningItem:atLocation:inView:", "NSMenu", "10.6") \
    X(setAutoenablesItems, "setAutoenablesItems:", "NSMenu", "10.0") \
    X(initWithTitle_action_keyEquivalent, "initWithTitle:action:keyEquivalent:", "NSMenuItem", "10.0") \
    X(separatorItem, "separatorItem", "NSMenuItem", "10.0") \
    X(setSubmenu, "setSubmenu:", "NSMenuItem", "10.0") \
    X(setTarget, "setTarget:", "NSMenuItem, NSControl", "10.0") \
    X(setAction, "setAction:", "NSControl", "10.0") \
    X(setTag, "setTag:", "NSMenuItem", "10.0") \
    X(tag, "tag", "NSMenuItem", "10.0") \
    X(setEnabled, "setEnabled:", "NSMenuItem", "10.0") \
    X(setKeyEquivalentModifierMask, "setKeyEquivalentModifierMask:", "NSMenuItem", "10.0") \
    X(systemStatusBar, "systemStatusBar", "NSStatusBar", "10.0") \
    X(statusItemWithLength, "statusItemWithLength:", "NSStatusBar", "10.0") \
    X(thickness, "thickness", "NSStatusBar", "10.0") \
    X(button, "button", "NSStatusItem", "10.10") \
    X(setImage, "setImage:", "NSButton", "10.0") \
    X(setToolTip, "setToolTip:", "NSView", "10.0") \
    X(sendActionOn, "sendActionOn:", "NSControl", "10.0") \
    X(highlight, "highlight:", "NSButton", "10.0") \
    X(isFlipped, "isFlipped", "NSView", "10.0") \
    X(initWithSize, "initWithSize:", "NSImage", "10.0") \
    X(addRepresentation, "addRepresentation:", "NSImage", "10.0") \
    X(setTemplate, "setTemplate:", "NSImage", "10.5") \
    X(initWithBitmapDataPlanes, "initWithBitmapDataPlanes:pixelsWide:pixelsHigh:bitsPerSample:samplesPerPixel:hasAlpha:isPlanar:colorSpaceName:bitmapFormat:bytesPerRow:bitsPerPixel:", "NSBitmapImageRep", "10.4") \
    X(bitmapData, "bitmapData", "NSBitmapImageRep", "10.0") \
    X(sharedWorkspace, "sharedWorkspace", "NSWorkspace", "10.0") \
    X(openURL, "openURL:", "NSWorkspace", "10.0") \
    X(userContentController, "userContentController", "WKWebViewConfiguration", "10.10") \
    X(setURLSchemeHandler_forURLScheme, "setURLSchemeHandler:forURLScheme:", "WKWebViewConfiguration", "10.13") \
    X(addUserScript, "addUserScript:", "WKUserContentController", "10.10") \
    X(addScriptMessageHandlerWithReply_contentWorld_name, "addScriptMessageHandlerWithReply:contentWorld:name:", "WKUserContentController", "11.0") \
    X(initWithSource_injectionTime_forMainFrameOnly, "initWithSource:injectionTime:forMainFrameOnly:", "WKUserScript", "10.10") \
    X(pageWorld, "pageWorld", "WKContentWorld", "11.0") \
    X(initWithFrame_configuration, "initWithFrame:configuration:", "WKWebView", "10.10") \
    X(loadRequest, "loadRequest:", "WKWebView", "10.10") \
    X(evaluateJavaScript_completionHandler, "evaluateJavaScript:completionHandler:", "WKWebView", "10.10") \
    X(setNavigationDelegate, "setNavigationDelegate:", "WKWebView", "10.10") \
    X(setInspectable, "setInspectable:", "WKWebView", "13.3 optional: sent only when the view responds to it") \
    X(body, "body", "WKScriptMessage", "10.10") \
    X(frameInfo, "frameInfo", "WKScriptMessage", "10.10") \
    X(request, "request", "WKFrameInfo, WKNavigationAction, WKURLSchemeTask", "10.10") \
    X(didReceiveResponse, "didReceiveResponse:", "WKURLSchemeTask", "10.13") \
    X(didReceiveData, "didReceiveData:", "WKURLSchemeTask", "10.13") \
    X(didFinish, "didFinish", "WKURLSchemeTask", "10.13") \
    /* implemented by the classes declared here */ \
    X(applicationDidFinishLaunching, "applicationDidFinishLaunching:", "NSApplicationDelegate", "10.0") \
    X(applicationWillTerminate, "applicationWillTerminate:", "NSApplicationDelegate", "10.0") \
    X(windowShouldClose, "windowShouldClose:", "NSWindowDelegate", "10.0") \
    X(windowWillClose, "windowWillClose:", "NSWindowDelegate", "10.0") \
    X(windowDidBecomeKey, "windowDidBecomeKey:", "NSWindowDelegate", "10.0") \
    X(windowDidResignKey, "windowDidResignKey:", "NSWindowDelegate", "10.0") \
    X(mouseDown, "mouseDown:", "NSResponder", "10.0") \
    X(webView_decidePolicyForNavigationAction_decisionHandler, "webView:decidePolicyForNavigationAction:decisionHandler:", "WKNavigationDelegate", "10.10") \
    X(webViewWebContentProcessDidTerminate, "webViewWebContentProcessDidTerminate:", "WKNavigationDelegate", "10.11") \
    X(webView_startURLSchemeTask, "webView:startURLSchemeTask:", "WKURLSchemeHandler", "10.13") \
    X(webView_stopURLSchemeTask, "webView:stopURLSchemeTask:", "WKURLSchemeHandler", "10.13") \
    X(userContentController_didReceiveScriptMessage_replyHandler, "userContentController:didReceiveScriptMessage:replyHandler:", "WKScriptMessageHandlerWithReply", "11.0") \
    /* this shell's own action methods (names of its own choosing) */ \
    X(tarvexQuit, "tarvexQuit:", "this shell", "-") \
    X(tarvexTrayClicked, "tarvexTrayClicked:", "this shell", "-") \
    X(tarvexMenuChosen, "tarvexMenuChosen:", "this shell", "-")

// The classes this shell declares at run time, with their superclass.
#define TARVEX_COCOA_OWN_CLASSES(X) \
    X(TarvexAppDelegate, "TarvexAppDelegate", "NSObject", "-") \
    X(TarvexWindowDelegate, "TarvexWindowDelegate", "NSObject", "-") \
    X(TarvexWebView, "TarvexWebView", "WKWebView", "-") \
    X(TarvexNavigationDelegate, "TarvexNavigationDelegate", "NSObject", "-") \
    X(TarvexSchemeHandler, "TarvexSchemeHandler", "NSObject", "-") \
    X(TarvexMessageHandler, "TarvexMessageHandler", "NSObject", "-") \
    X(TarvexTrayTarget, "TarvexTrayTarget", "NSObject", "-")

// Exported constants, read by symbol. X(identifier, "framework", "macOS")
#define TARVEX_COCOA_CONSTANTS(X) \
    X(NSDeviceRGBColorSpace, "AppKit/NSGraphics.h", "10.0")

namespace tarvex::shell::cocoa {

namespace cls {
// Each accessor is inline, so every translation unit that includes this header shares one function
// and one cached static. The static is initialised once, on the first call, and C++ guarantees
// that concurrent first calls see a single initialisation. objc_getClass yields Nil when no class
// of that name is loaded, and that Nil is cached too: a class that becomes available later is
// never seen by this accessor, so callers that can meet an absent class must test the result.
#define TARVEX_COCOA_CLASS_FN(ident, name, header, since) \
    inline Class ident() { static const Class found = objc_getClass(name); return found; }
// Each class row becomes a zero-argument function named by its identifier; for example the
// NSWindow row gives cls::NSWindow(), which looks up "NSWindow". The header and release arguments
// are dropped.
TARVEX_COCOA_CLASSES(TARVEX_COCOA_CLASS_FN)
#undef TARVEX_COCOA_CLASS_FN
} // namespace cls

namespace proto {
// Protocols are cached the same way as classes. objc_getProtocol returns NULL for a name the
// runtime does not know, and that NULL is kept for the rest of the run; the scheme handler setup
// tests the result before class_addProtocol, so there a missing protocol leaves the class without
// that conformance instead of passing NULL on.
#define TARVEX_COCOA_PROTOCOL_FN(ident, name, header, since) \
    inline Protocol* ident() { static Protocol* const found = objc_getProtocol(name); return found; }
// Yields proto::NSApplicationDelegate() through proto::WKScriptMessageHandlerWithReply(), one
// function per protocol row.
TARVEX_COCOA_PROTOCOLS(TARVEX_COCOA_PROTOCOL_FN)
#undef TARVEX_COCOA_PROTOCOL_FN
} // namespace proto

namespace sel {
// sel_registerName returns the runtime's unique selector for a name, registering it if it is new,
// so the cached SEL is pointer-equal to the one AppKit and WebKit compare against. The identifier
// and the selector text differ: colons become underscores or are dropped, so sel::stop() is
// "stop:" and takes one argument, and sel::initWithBytes_length_encoding() takes three. The
// argument count given to send must match the colons in the text, not the identifier.
#define TARVEX_COCOA_SELECTOR_FN(ident, name, owner, since) \
    inline SEL ident() { static const SEL found = sel_registerName(name); return found; }
// The shell's own action selectors take the same path, so the SEL given to class_addMethod in
// tray.cpp and the one set on the button with setAction: are the same pointer, which is how a
// press on the status item reaches tray_clicked.
TARVEX_COCOA_SELECTORS(TARVEX_COCOA_SELECTOR_FN)
#undef TARVEX_COCOA_SELECTOR_FN
} // namespace sel

namespace own {
// Own classes cannot be looked up here: they exist only after declare_class has allocated them and
// the caller has registered them, so only the name string is emitted. This expansion ignores the
// superclass column; the superclass is passed in code, as cls::NSObject() is in page_scheme.cpp.
// inline constexpr gives one definition of each array across translation units, usable as the
// const char* that declare_class takes.
#define TARVEX_COCOA_OWN_NAME(ident, name, super_name, since) inline constexpr char ident[] = name;
// Gives own::TarvexAppDelegate and the other six names, each a null-terminated char array equal to
// its quoted string.
TARVEX_COCOA_OWN_CLASSES(TARVEX_COCOA_OWN_NAME)
#undef TARVEX_COCOA_OWN_NAME
} // namespace own

} // namespace tarvex::shell::cocoa

// The constants are plain exported symbols of AppKit.
extern "C" {
// Inside extern "C" the declaration names the unmangled symbol, so the linker binds it to the
// framework's exported variable and reading it needs no runtime lookup. The type is a constant
// object pointer; tray.cpp passes NSDeviceRGBColorSpace straight to initWithBitmapDataPlanes as
// the colour-space name. The program must link against AppKit for the symbol to resolve.
#define TARVEX_COCOA_CONSTANT_DECL(ident, header, since) extern id const ident;
// One declaration per row; the header and release columns are dropped here as well.
TARVEX_COCOA_CONSTANTS(TARVEX_COCOA_CONSTANT_DECL)
#undef TARVEX_COCOA_CONSTANT_DECL
}
