/*
 * Builds the settings of the single window: fixed at 900 by 580, not resizable, centred, shown and
 * focused, under the label that call routing checks.
 */
#include "app/config/app_config.hpp"

namespace tarvex::config {

shell::WindowConfig main_window()
{
    shell::WindowConfig w;
    w.label = main_window_label;
    w.title = "Tarvex VPN";
    w.page = "index.html";
    w.width = 900;
    w.height = 580;
    w.min_width = 860;
    w.min_height = 560;
    w.resizable = false;
    w.centered = true;
    w.decorated = true;
    w.visible = true;
    w.focused = true;
    return w;
}

} // namespace tarvex::config
