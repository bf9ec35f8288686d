// Placeholder until the updater lands.
#include "service/updater/updater.hpp"

namespace tarvex::service::updater {
Result<nlohmann::json> check(const UpdaterConfig&) { return nlohmann::json(nullptr); }
Status download_and_install(const UpdaterConfig&, const std::string&, const ProgressSink&) { return fail("updates are not implemented yet"); }
} // namespace tarvex::service::updater
