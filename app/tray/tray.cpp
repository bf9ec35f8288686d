#include "app/tray/tray.hpp"

#include "app/config/app_config.hpp"
#include "app/config/window_icon.hpp"

namespace tarvex::app {

namespace {

void show_main_window(shell::Shell& shell)
{
    if (!shell.has_window(config::main_window_label))
        return;
    (void)shell.show_window(config::main_window_label);
    (void)shell.focus_window(config::main_window_label);
}

} // namespace

std::vector<shell::MenuItem> tray_menu()
{
    // The label stays "Подключиться" whatever the state: the item toggles.
    return {
        {"toggle_vpn", "Подключиться", true},
        shell::separator(),
        {"show", "Показать окно", true},
        {"quit", "Выход", true},
    };
}

Status create_tray(shell::Shell& shell)
{
    shell::TrayConfig tray;
    tray.icon_rgba = config::window_icon_rgba();
    tray.icon_width = config::window_icon_size;
    tray.icon_height = config::window_icon_size;
    tray.tooltip = "Tarvex VPN";
    tray.menu = tray_menu();
    tray.on_menu = handle_menu_event;
    tray.on_icon_event = handle_tray_icon_event;
    return shell.create_tray(std::move(tray));
}

void handle_menu_event(shell::Shell& shell, const std::string& item_id)
{
    if (item_id == "toggle_vpn") {
        // The window stays as it is: a toggle works while it is hidden.
        if (shell.has_window(config::main_window_label))
            (void)shell.emit(toggle_vpn_event, nullptr);
        return;
    }
    if (item_id == "show") {
        show_main_window(shell);
        return;
    }
    if (item_id == "quit")
        shell.exit(0); // no disconnect, no clean-up: a tunnel that is up stays up
}

void handle_tray_icon_event(shell::Shell& shell, const shell::TrayEvent& event)
{
    if (event.kind == shell::TrayEventKind::click && event.button == shell::MouseButton::left
        && event.state == shell::ButtonState::up)
        show_main_window(shell);
}

} // namespace tarvex::app
