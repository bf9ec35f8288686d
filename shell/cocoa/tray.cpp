// The tray icon as a status item in the menu bar. A left or right press on it reports the
// press, opens the menu under the icon, and reports the release once the menu has closed,
// so the application sees a whole click whichever way the menu was left.
#include "shell/cocoa/cocoa_shell.hpp"

#include <cstring>

namespace tarvex::shell::cocoa {

namespace {

constexpr CGFloat variable_length = -1;           // NSVariableStatusItemLength
constexpr CGFloat icon_points = 18;               // the menu bar's usual icon height
constexpr NSUInteger alpha_nonpremultiplied = 2;  // NSBitmapFormatAlphaNonpremultiplied
constexpr NSUInteger left_mouse_down = 1;         // NSEventTypeLeftMouseDown
constexpr NSUInteger left_down_mask = 1 << 1;     // NSEventMaskLeftMouseDown
constexpr NSUInteger right_down_mask = 1 << 3;    // NSEventMaskRightMouseDown

CocoaShell& shell_of(id object) { return *static_cast<CocoaShell*>(context_of(object)); }

void report(CocoaShell& shell, MouseButton button, ButtonState state)
{
    if (shell.tray && shell.tray->on_icon_event)
        shell.tray->on_icon_event(shell, TrayEvent{TrayEventKind::click, button, state});
}

// tarvexTrayClicked: — the status item's button was pressed.
void tray_clicked(id self, SEL, id button)
{
    CocoaShell& shell = shell_of(self);
    id event = send(shell.app, sel::currentEvent());
    MouseButton which = event && send<NSUInteger>(event, sel::type()) == left_mouse_down ? MouseButton::left : MouseButton::right;
    report(shell, which, ButtonState::down);
    // The menu hangs from the button's lower edge; the call returns once it has closed.
    CGFloat bottom = send<BOOL>(button, sel::isFlipped()) ? send<CGFloat>(send(cls::NSStatusBar(), sel::systemStatusBar()), sel::thickness()) : 0;
    send<void, BOOL>(button, sel::highlight(), YES);
    send<BOOL, id, CGPoint, id>(shell.tray_menu, sel::popUpMenuPositioningItem_atLocation_inView(), nullptr, CGPoint{0, bottom}, button);
    send<void, BOOL>(button, sel::highlight(), NO);
    report(shell, which, ButtonState::up);
}

// tarvexMenuChosen: — the item's tag is its position in the configured menu.
void menu_chosen(id self, SEL, id item)
{
    CocoaShell& shell = shell_of(self);
    NSInteger index = send<NSInteger>(item, sel::tag());
    if (!shell.tray || index < 0 || static_cast<std::size_t>(index) >= shell.tray->menu.size() || !shell.tray->on_menu)
        return;
    std::string id_text = shell.tray->menu[static_cast<std::size_t>(index)].id;
    shell.tray->on_menu(shell, id_text);
}

Class tray_target_class()
{
    static const Class made = [] {
        Class c = declare_class(own::TarvexTrayTarget, cls::NSObject());
        class_addMethod(c, sel::tarvexTrayClicked(), reinterpret_cast<IMP>(tray_clicked), "v@:@");
        class_addMethod(c, sel::tarvexMenuChosen(), reinterpret_cast<IMP>(menu_chosen), "v@:@");
        objc_registerClassPair(c);
        return c;
    }();
    return made;
}

// The icon in colour from the compiled-in RGBA pixels (not a template image).
id make_icon(const TrayConfig& tray)
{
    id rep = send<id, unsigned char**, NSInteger, NSInteger, NSInteger, NSInteger, BOOL, BOOL, id, NSUInteger, NSInteger, NSInteger>(
        send(cls::NSBitmapImageRep(), sel::alloc()), sel::initWithBitmapDataPlanes(), nullptr, tray.icon_width,
        tray.icon_height, 8, 4, YES, NO, NSDeviceRGBColorSpace, alpha_nonpremultiplied, tray.icon_width * 4, 32);
    if (!rep)
        return nullptr;
    auto* pixels = send<unsigned char*>(rep, sel::bitmapData());
    std::memcpy(pixels, tray.icon_rgba.data(), tray.icon_rgba.size());
    id image = send<id, CGSize>(send(cls::NSImage(), sel::alloc()), sel::initWithSize(), CGSize{icon_points, icon_points});
    send<void, id>(image, sel::addRepresentation(), rep);
    send<void>(rep, sel::release());
    send<void, BOOL>(image, sel::setTemplate(), NO);
    return send(image, sel::autorelease());
}

id make_menu(CocoaShell& shell, id target)
{
    id menu = send<id, id>(send(cls::NSMenu(), sel::alloc()), sel::initWithTitle(), ns_string(""));
    // Items are enabled as configured, not by AppKit's validation.
    send<void, BOOL>(menu, sel::setAutoenablesItems(), NO);
    const auto& items = shell.tray->menu;
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (is_separator(items[i])) {
            send<void, id>(menu, sel::addItem(), send(cls::NSMenuItem(), sel::separatorItem()));
            continue;
        }
        id item = send<id, id, SEL, id>(send(cls::NSMenuItem(), sel::alloc()), sel::initWithTitle_action_keyEquivalent(),
            ns_string(items[i].label), sel::tarvexMenuChosen(), ns_string(""));
        send<void, id>(item, sel::setTarget(), target);
        send<void, NSInteger>(item, sel::setTag(), static_cast<NSInteger>(i));
        send<void, BOOL>(item, sel::setEnabled(), items[i].enabled ? YES : NO);
        send<void, id>(menu, sel::addItem(), item);
        send<void>(item, sel::release());
    }
    return menu;
}

} // namespace

Status CocoaShell::create_tray(TrayConfig cfg)
{
    if (tray)
        return fail("the tray already exists");
    if (cfg.icon_width <= 0 || cfg.icon_height <= 0
        || cfg.icon_rgba.size() != static_cast<std::size_t>(cfg.icon_width) * static_cast<std::size_t>(cfg.icon_height) * 4)
        return fail("the tray icon is not RGBA pixels of its size");
    id icon = make_icon(cfg);
    if (!icon)
        return fail("cannot make the tray icon");
    id item = send<id, CGFloat>(send(cls::NSStatusBar(), sel::systemStatusBar()), sel::statusItemWithLength(), variable_length);
    id button = item ? send(item, sel::button()) : nullptr;
    if (!button)
        return fail("the menu bar gave no status item");
    tray = std::make_unique<TrayConfig>(std::move(cfg));
    // The item, its menu and the target stay with the application; nothing releases them.
    status_item = send(item, sel::retain());
    id target = make_with_context(tray_target_class(), this);
    tray_menu = make_menu(*this, target);
    send<void, id>(button, sel::setImage(), icon);
    send<void, id>(button, sel::setToolTip(), ns_string(tray->tooltip));
    send<void, id>(button, sel::setTarget(), target);
    send<void, SEL>(button, sel::setAction(), sel::tarvexTrayClicked());
    send<NSInteger, NSUInteger>(button, sel::sendActionOn(), left_down_mask | right_down_mask);
    return {};
}

} // namespace tarvex::shell::cocoa
