// The standard application menu. The Edit items matter beyond looks: without them the
// page's text fields get no Cut, Copy, Paste or Undo shortcuts. Close Window sends the
// window the same close request as its close button.
#include "shell/cocoa/cocoa_shell.hpp"

namespace tarvex::shell::cocoa {

namespace {

// NSEventModifierFlags
constexpr NSUInteger shift_key = 1 << 17;
constexpr NSUInteger control_key = 1 << 18;
constexpr NSUInteger option_key = 1 << 19;
constexpr NSUInteger command_key = 1 << 20;

id make_menu(std::string_view title)
{
    return send<id, id>(send(cls::NSMenu(), sel::alloc()), sel::initWithTitle(), ns_string(title));
}

// Adds an item sent to the first responder (or to target), with Command plus key.
id add_item(id menu, std::string_view title, SEL action, std::string_view key, NSUInteger modifiers = command_key,
    id target = nullptr)
{
    id item = send<id, id, SEL, id>(send(cls::NSMenuItem(), sel::alloc()), sel::initWithTitle_action_keyEquivalent(),
        ns_string(title), action, ns_string(key));
    if (!key.empty())
        send<void, NSUInteger>(item, sel::setKeyEquivalentModifierMask(), modifiers);
    if (target)
        send<void, id>(item, sel::setTarget(), target);
    send<void, id>(menu, sel::addItem(), item);
    send<void>(item, sel::release());
    return item;
}

void add_separator(id menu) { send<void, id>(menu, sel::addItem(), send(cls::NSMenuItem(), sel::separatorItem())); }

// Hangs submenu under a new item of the menu bar; the bar keeps both.
void add_to_bar(id bar, id submenu)
{
    id holder = add_item(bar, "", nullptr, "");
    send<void, id>(holder, sel::setSubmenu(), submenu);
    send<void>(submenu, sel::release());
}

id application_menu(CocoaShell& shell, id delegate)
{
    const std::string& name = shell.config.product_name;
    id menu = make_menu(name);
    add_item(menu, "About " + name, sel::orderFrontStandardAboutPanel(), "");
    add_separator(menu);
    id services = make_menu("Services");
    id services_item = add_item(menu, "Services", nullptr, "");
    send<void, id>(services_item, sel::setSubmenu(), services);
    send<void, id>(shell.app, sel::setServicesMenu(), services);
    send<void>(services, sel::release());
    add_separator(menu);
    add_item(menu, "Hide " + name, sel::hide(), "h");
    add_item(menu, "Hide Others", sel::hideOtherApplications(), "h", command_key | option_key);
    add_item(menu, "Show All", sel::unhideAllApplications(), "");
    add_separator(menu);
    add_item(menu, "Quit " + name, sel::tarvexQuit(), "q", command_key, delegate);
    return menu;
}

id file_menu()
{
    id menu = make_menu("File");
    add_item(menu, "Close Window", sel::performClose(), "w");
    return menu;
}

id edit_menu()
{
    id menu = make_menu("Edit");
    add_item(menu, "Undo", sel::undo(), "z");
    add_item(menu, "Redo", sel::redo(), "z", command_key | shift_key);
    add_separator(menu);
    add_item(menu, "Cut", sel::cut(), "x");
    add_item(menu, "Copy", sel::copy(), "c");
    add_item(menu, "Paste", sel::paste(), "v");
    add_item(menu, "Select All", sel::selectAll(), "a");
    return menu;
}

id view_menu()
{
    id menu = make_menu("View");
    add_item(menu, "Enter Full Screen", sel::toggleFullScreen(), "f", command_key | control_key);
    return menu;
}

id window_menu(CocoaShell& shell)
{
    id menu = make_menu("Window");
    add_item(menu, "Minimize", sel::performMiniaturize(), "m");
    add_item(menu, "Zoom", sel::performZoom(), "");
    add_separator(menu);
    add_item(menu, "Bring All to Front", sel::arrangeInFront(), "");
    send<void, id>(shell.app, sel::setWindowsMenu(), menu);
    return menu;
}

id help_menu(CocoaShell& shell)
{
    id menu = make_menu("Help");
    send<void, id>(shell.app, sel::setHelpMenu(), menu);
    return menu;
}

} // namespace

void install_app_menu(CocoaShell& shell)
{
    // The delegate receives Quit, so the event loop ends through exit like the tray's Quit.
    id delegate = send(shell.app, sel::delegate());
    id bar = make_menu("");
    add_to_bar(bar, application_menu(shell, delegate));
    add_to_bar(bar, file_menu());
    add_to_bar(bar, edit_menu());
    add_to_bar(bar, view_menu());
    add_to_bar(bar, window_menu(shell));
    add_to_bar(bar, help_menu(shell));
    send<void, id>(shell.app, sel::setMainMenu(), bar);
    send<void>(bar, sel::release());
}

} // namespace tarvex::shell::cocoa
