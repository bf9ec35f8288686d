/*
 * Checks for and installs newer releases in two steps that share process-wide state. check builds
 * the manifest address from the endpoint and current version, fetches and parses the manifest, and
 * only for a strictly newer version stores the version and its download under a fresh rid in a
 * mutex-guarded map. download_and_install looks that rid up, so check must have run earlier in the
 * same process. It then downloads the archive while reporting progress, verifies its minisign
 * signature against the configured key, and installs either a release directory or the running
 * bundle.
 */
#include "service/updater/updater.hpp"

#include "common/program_path.hpp"
#include "service/http_client.hpp"
#include "service/semver.hpp"
#include "service/updater/address.hpp"
#include "service/updater/directory_install.hpp"
#include "service/updater/fetch.hpp"
#include "service/updater/install.hpp"
#include "service/updater/manifest.hpp"
#include "service/updater/minisign.hpp"

#include <map>
#include <mutex>

namespace tarvex::service::updater {

namespace {

// What a check found, kept under its rid until the page asks to install it.
struct PendingUpdate {
    std::string version;
    ReleaseDownload download;
};

// Every access goes through lock, which guards both the counter and the map.
struct PendingUpdates {
    std::mutex lock;
    std::uint64_t last_rid = 0;
    std::map<std::string, PendingUpdate> by_rid;
};

PendingUpdates& pending()
{
    // A function-local static is built on first use, and C++ makes that first construction
    // thread-safe.
    static PendingUpdates updates;
    return updates;
}

std::string remember(PendingUpdate update)
{
    auto& p = pending();
    std::lock_guard guard(p.lock);
    // The increment comes first, so the first rid is "1" and each later check gets a new rid, even
    // for the same version.
    std::string rid = std::to_string(++p.last_rid);
    p.by_rid.emplace(rid, std::move(update));
    return rid;
}

std::optional<PendingUpdate> recall(const std::string& rid)
{
    auto& p = pending();
    std::lock_guard guard(p.lock);
    auto it = p.by_rid.find(rid);
    if (it == p.by_rid.end())
        return std::nullopt;
    // The entry is copied out and stays in the map, so the same rid can be installed again after a
    // failed attempt.
    return it->second;
}

bool is_success_status(long status) { return status >= 200 && status <= 299; }

nlohmann::json optional_text(const std::optional<std::string>& text)
{
    // Missing fields become JSON null rather than being left out, so the page always finds the
    // "date" and "body" keys.
    return text ? nlohmann::json(*text) : nlohmann::json(nullptr);
}

// On the Mac the running executable sits at <bundle>/Contents/MacOS/<name>.
std::filesystem::path installed_bundle(const UpdaterConfig& cfg)
{
    if (!cfg.bundle.empty())
        return cfg.bundle;
    auto program = program_path();
    if (!program)
        return {};
    // Three parent_path calls climb from the executable to the bundle. For example,
    // /Applications/T.app/Contents/MacOS/T becomes /Applications/T.app. An unknown program path
    // yields an empty path.
    return program->parent_path().parent_path().parent_path();
}

} // namespace

Result<nlohmann::json> check(const UpdaterConfig& cfg)
{
    auto url = manifest_url(cfg.endpoint, cfg.current_version);
    if (!url)
        return fail(url.error());
    FetchRequest request;
    request.url = *url;
    request.accept = "application/json";
    request.user_agent = updater_user_agent(cfg.current_version);
    request.ca_file = cfg.ca_file;
    auto reply = fetch_whole(request);
    if (!reply)
        return fail(reply.error());
    // 204 means the server offers nothing, which gives the same null answer as a version that is
    // not newer.
    if (reply->status == 204)
        return nlohmann::json(nullptr);
    if (!is_success_status(reply->status))
        return fail("Could not fetch a valid release JSON from the remote");

    auto manifest = parse_manifest(reply->body, platform_keys());
    if (!manifest)
        return fail(manifest.error());
    // For an equal or older version nothing is stored, so no rid is handed out.
    if (!is_newer_version(manifest->version, cfg.current_version))
        return nlohmann::json(nullptr);

    auto rid = remember({manifest->version, manifest->download});
    return nlohmann::json{
        {"rid", rid},
        {"currentVersion", cfg.current_version},
        {"version", manifest->version},
        {"date", optional_text(manifest->pub_date)},
        {"body", optional_text(manifest->notes)},
        {"rawJson", manifest->raw},
    };
}

Status download_and_install(const UpdaterConfig& cfg, const std::string& rid, const ProgressSink& progress)
{
    auto update = recall(rid);
    // The map lives only in memory, so a rid from before a restart, or a rid that was never
    // issued, ends up here.
    if (!update)
        return fail("No update is known under this rid; check for updates again");
    // Nothing is downloaded for a program that cannot be replaced in place.
    if (!cfg.program.empty())
        if (auto allowed = can_update_in_place(cfg.program); !allowed)
            return allowed;

    FetchRequest request;
    request.url = update->download.url;
    request.accept = "application/octet-stream";
    request.user_agent = updater_user_agent(cfg.current_version);
    request.ca_file = cfg.ca_file;
    // The archive may live on any host; its signature is what makes it trusted.
    request.protocols = "https,http";

    std::string archive;
    long refused_status = 0;
    // A non-2xx status is recorded and refused before any Started event. It is reported only after
    // fetch returns.
    auto on_start = [&](long status, std::optional<std::uint64_t> length) {
        if (!is_success_status(status)) {
            refused_status = status;
            return false;
        }
        nlohmann::json data = nlohmann::json::object();
        if (length)
            data["contentLength"] = *length;
        progress({{"event", "Started"}, {"data", data}});
        return true;
    };
    auto on_chunk = [&](std::string_view chunk) {
        // The whole archive is kept in memory, because the signature can only be checked over the
        // complete bytes.
        archive.append(chunk);
        progress({{"event", "Progress"}, {"data", {{"chunkLength", chunk.size()}}}});
    };
    auto reply = fetch(request, on_start, on_chunk);
    if (!reply)
        return fail(reply.error());
    // Fetching the reply may succeed even though on_start refused the status, so that case is
    // caught separately.
    if (refused_status != 0)
        return fail("Download request failed with status: " + status_line(refused_status));
    // Finished is sent before verification, so a signature failure reaches the caller after this
    // event.
    progress({{"event", "Finished"}});

    // Verification comes before either install, so an archive that fails it is never written.
    if (auto verified = verify_minisign(archive, update->download.signature, cfg.pubkey); !verified)
        return verified;
    if (!cfg.program.empty())
        return install_directory(archive, cfg.program);
    return install_bundle(archive, installed_bundle(cfg));
}

} // namespace tarvex::service::updater
