/*
 * Keeps the program running when the main window is closed: setup adds the tray and hooks the
 * window, whose close request hides it and is cancelled.
 */
#include "app/lifecycle.hpp"

#include "app/config/app_config.hpp"
#include "app/tray/tray.hpp"

namespace tarvex::app {

shell::EventOutcome handle_main_window_event(shell::Shell& shell, shell::WindowEvent event)
{
    if (event != shell::WindowEvent::close_requested)
        return shell::EventOutcome::proceed;
    // The close is cancelled even when the window is already gone.
    if (shell.has_window(config::main_window_label))
        (void)shell.hide_window(config::main_window_label);
    return shell::EventOutcome::cancel_close;
}

void setup(shell::Shell& shell)
{
    (void)create_tray(shell);
    if (shell.has_window(config::main_window_label))
        (void)shell.on_window_event(config::main_window_label, handle_main_window_event);
}

} // namespace tarvex::app
