#pragma once
// The page's calls besides the core's commands: opening an address in the browser,
// restarting the program, and the updater.
#include "common/result.hpp"
#include "service/updater/updater.hpp"
#include "shell/shell.hpp"

#include <asio/any_io_executor.hpp>
#include <string_view>

namespace tarvex::app {

inline constexpr char updater_progress_event[] = "updater-download-progress";

// Only mailto:, tel:, http: and https: addresses may be opened, as the facility's rule
// "^((mailto:\w+)|(tel:\w+)|(https?://\w+)).+" says.
bool url_allowed(std::string_view url);

struct FacilityContext {
    asio::any_io_executor executor;
    service::updater::UpdaterConfig updater;
};

// Answers the call when it names a facility and returns true; false for other names.
bool handle_facility_call(const FacilityContext& ctx, shell::Shell& shell, const shell::Call& call, shell::Reply& reply);

} // namespace tarvex::app
