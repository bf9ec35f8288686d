#pragma once
// The application's identity and its one window, fixed at build time.
#include "shell/shell.hpp"

namespace tarvex::config {

inline constexpr char main_window_label[] = "main";
inline constexpr char page_scheme[] = "tarvex";

shell::WindowConfig main_window();

} // namespace tarvex::config
