#pragma once
// The release manifest the service publishes for the updater:
//   {"version": "0.2.0", "notes": "...", "pub_date": "2026-12-15T12:00:00Z",
//    "platforms": {"darwin-aarch64-app": {"url": "...", "signature": "..."}, ...}}
// or, instead of "platforms", a flat "url" and "signature".
#include "common/result.hpp"

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarvex::service::updater {

struct ReleaseDownload {
    std::string url;
    std::string signature; // base64 of the minisign signature file
};

struct Manifest {
    std::string version; // without leading "v"
    std::optional<std::string> notes;
    std::optional<std::string> pub_date; // checked RFC 3339
    ReleaseDownload download;             // the entry for this platform
    nlohmann::json raw;                   // the manifest as received
};

// Parses the body and picks the first of platform_keys under which both "url" and
// "signature" are given. Fails with the text the user sees when anything is missing.
Result<Manifest> parse_manifest(std::string_view body, const std::vector<std::string>& platform_keys);

} // namespace tarvex::service::updater
