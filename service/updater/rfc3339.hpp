#pragma once
// RFC 3339 date-times ("2026-12-15T12:00:00Z", "2026-12-15T14:00:00.5+02:00").
#include "common/result.hpp"

#include <string_view>

namespace tarvex::service::updater {

// Fails with a short description of what is wrong with the text.
Status check_rfc3339(std::string_view text);

} // namespace tarvex::service::updater
