#pragma once

namespace tarvex::app {

// Starts the application and runs it until an exit request; returns the exit code.
// A failure to build or run it ends the process with a fatal message.
int run();

} // namespace tarvex::app
