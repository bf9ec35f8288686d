#pragma once
// The tray icon and its menu: bring the window back, toggle the connection (the page
// does the work), quit.
#include "shell/shell.hpp"

#include <string>

namespace tarvex::app {

inline constexpr char toggle_vpn_event[] = "tray-toggle-vpn";

// The menu, top to bottom.
std::vector<shell::MenuItem> tray_menu();

// Builds the tray once; an error leaves the application without one.
Status create_tray(shell::Shell& shell);

void handle_menu_event(shell::Shell& shell, const std::string& item_id);
void handle_tray_icon_event(shell::Shell& shell, const shell::TrayEvent& event);

} // namespace tarvex::app
