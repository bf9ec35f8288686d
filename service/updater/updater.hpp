#pragma once
// The updater facility: fetch and judge the release manifest, then download, verify
// (minisign) and install a newer bundle, or on Linux a newer release directory.
#include "common/result.hpp"

#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>

namespace tarvex::service::updater {

struct UpdaterConfig {
    std::string endpoint;        // manifest address pattern with {{target}} and {{arch}}
    std::string pubkey;          // base64 of the minisign public-key file
    std::string current_version; // the application's version
    std::string ca_file;         // empty: the system trust store
    std::filesystem::path bundle; // the installed bundle (tests point it at a fake tree)
    // Linux: the running program. When set, an update follows how it was installed (see
    // directory_install.hpp) instead of replacing a bundle.
    std::filesystem::path program;
};

// The update description for the page ("rid", "currentVersion", "version", "date",
// "body", "rawJson"), or null when nothing newer is offered.
Result<nlohmann::json> check(const UpdaterConfig& cfg);

// Progress events: {"event":"Started","data":{"contentLength":N}} (contentLength absent
// without a Content-Length), {"event":"Progress","data":{"chunkLength":N}}, {"event":"Finished"}.
using ProgressSink = std::function<void(const nlohmann::json& event)>;

// Downloads, verifies and installs the update that the last check found under rid.
Status download_and_install(const UpdaterConfig& cfg, const std::string& rid, const ProgressSink& progress);

} // namespace tarvex::service::updater
