#pragma once
// What closing the window means (it hides), and the one-time setup on the main thread.
#include "shell/shell.hpp"

namespace tarvex::app {

// The window-event handler of the window "main": a close request hides the window
// instead of closing it; every other event is ignored.
shell::EventOutcome handle_main_window_event(shell::Shell& shell, shell::WindowEvent event);

// Builds the tray (an error is dropped: the application then runs without one) and
// attaches the close handler to the window "main" when it exists.
void setup(shell::Shell& shell);

} // namespace tarvex::app
