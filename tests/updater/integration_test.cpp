// The whole updater path against a real HTTPS service on 127.0.0.1: manifests and
// archives made at test time, signed with the minisign CLI, installed into a fake
// bundle tree.
#include "service/updater/updater.hpp"

#include "common/process.hpp"
#include "service/updater/directory_install.hpp"
#include "tests/support/https_test_service.hpp"
#include "tests/updater/test_files.hpp"

#include <algorithm>
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <map>
#include <mutex>
#include <sys/syscall.h>
#include <unistd.h>

using namespace tarvex::test;
using namespace tarvex::service::updater;
using nlohmann::json;
namespace fs = std::filesystem;
using E = TarEntry;

namespace {

// What the service sends for one path. For status 302 the body is also the Location header. When
// chunked is set, the body is streamed so that no Content-Length is sent.
struct Route {
    int status = 200;
    std::string body;
    std::string content_type = "application/json";
    bool chunked = false; // no Content-Length
};

// Recorded for each request, so tests can check the request order and the Accept and User-Agent
// headers.
struct SeenRequest {
    std::string path, accept, user_agent;
};

// What the service answers, set by each test, and what it was asked.
struct ServiceState {
    // The HTTPS service answers on its own threads, so routes and seen are touched only while this
    // lock is held.
    std::mutex lock;
    std::map<std::string, Route> routes;
    std::vector<SeenRequest> seen;
};

ServiceState& state()
{
    // A function-local static shared by the fixture and by the service's handler for the whole
    // run. Updater::SetUp clears it before each test.
    static ServiceState s;
    return s;
}

void serve(const std::string& path, Route route)
{
    std::lock_guard guard(state().lock);
    // Assigning over an existing route lets a test change one answer after offer, for example to
    // serve a tampered archive.
    state().routes[path] = std::move(route);
}

void answer(const httplib::Request& req, httplib::Response& res)
{
    std::lock_guard guard(state().lock);
    // Every request is recorded before the lookup, even one that ends in 404, so archive_requests
    // counts attempts, not successes.
    state().seen.push_back({req.path, req.get_header_value("Accept"), req.get_header_value("User-Agent")});
    auto it = state().routes.find(req.path);
    if (it == state().routes.end()) {
        res.status = 404;
        res.set_content("no such file", "text/plain");
        return;
    }
    const Route& r = it->second;
    res.status = r.status;
    // For a 302 the body is the target address. Because it is not empty, it is also sent as text
    // content below.
    if (r.status == 302)
        res.set_header("Location", r.body);
    if (r.chunked) {
        auto body = std::make_shared<std::string>(r.body);
        // The provider is called with a growing offset. Each call writes at most 4096 bytes from
        // that offset, and once the offset reaches the end it calls done. A 10000-byte body goes
        // out as 4096, 4096 and 1808 bytes. The shared_ptr keeps the body alive after this handler
        // returns.
        res.set_chunked_content_provider(r.content_type, [body](std::size_t offset, httplib::DataSink& sink) {
            if (offset < body->size()) {
                sink.write(body->data() + offset, std::min<std::size_t>(4096, body->size() - offset));
                return true;
            }
            sink.done();
            return true;
        });
        return;
    }
    // A 204 with an empty body gets no content at all. Any other status, or a 204 with a body,
    // sends the body.
    if (!r.body.empty() || r.status != 204)
        res.set_content(r.body, r.content_type);
}

// A 302 to location.
Route redirect(const std::string& location) { return {302, location, "text/plain", false}; }

// The address the tests expect cfg.endpoint to expand to on this build, where target is linux and
// arch is x86_64.
const std::string manifest_path = "/updater/linux-x86_64.json";

// A fake bundle tree that says which version it is.
void make_bundle_tree(const fs::path& bundle, const std::string& version)
{
    fs::create_directories(bundle / "Contents/MacOS");
    fs::create_directories(bundle / "Contents/Resources");
    // The program prints its version, so a test could run it to see which copy is in place.
    write_file(bundle / "Contents/MacOS/tarvex", "#!/bin/sh\necho " + version + "\n");
    // The owner execute bit is added so NewerVersionIsDescribedDownloadedAndInstalled can check
    // that it survives archiving and installing.
    fs::permissions(bundle / "Contents/MacOS/tarvex", fs::perms::owner_exec, fs::perm_options::add);
    write_file(bundle / "Contents/version", version);
    // A file named after the version shows whether files from the old bundle survive a
    // replacement.
    write_file(bundle / "Contents/Resources" / ("only-in-" + version), version);
}

class Updater : public ::testing::Test {
public:
    // The keys, the HTTPS service and the new archive are made once for the whole suite and shared
    // through the static pointers. TearDownTestSuite deletes them.
    static void SetUpTestSuite()
    {
        keys_dir = new TempDir;
        release_key = new SigningKey(make_signing_key(keys_dir->path, "release"));
        other_key = new SigningKey(make_signing_key(keys_dir->path, "other"));
        // A single handler for every path: answer looks up whatever routes the running test has
        // set.
        service = new HttpsTestService([](httplib::Server& s) { s.Get(".*", answer); });
        TempDir build;
        make_bundle_tree(build.path / "TarvexVPN.app", "0.2.0");
        // Only the archive bytes of the 0.2.0 tree are kept. The build tree itself is not used
        // again.
        new_archive = new std::string(tar_gz_of_tree(build.path, "TarvexVPN.app"));
    }
    static void TearDownTestSuite()
    {
        // Objects are deleted in the reverse order of their creation.
        delete new_archive;
        delete service;
        delete other_key;
        delete release_key;
        delete keys_dir;
    }

    void SetUp() override
    {
        {
            // The inner braces release the lock before the bundle is built, so the service is
            // never blocked by this setup.
            std::lock_guard guard(state().lock);
            state().routes.clear();
            state().seen.clear();
        }
        apps = work.path / "Applications";
        bundle = apps / "TarvexVPN.app";
        make_bundle_tree(bundle, "0.1.16");
        // The endpoint uses placeholders that are expected to expand to manifest_path. ca_file
        // lets the updater trust the test service's certificate.
        cfg.endpoint = service->origin() + "/updater/{{target}}-{{arch}}.json";
        cfg.pubkey = release_key->pubkey_base64;
        cfg.current_version = "0.1.16";
        cfg.ca_file = service->ca_file();
        cfg.bundle = bundle;
    }

    // Serves a manifest offering `archive` at /dl/<name>, signed by `key`.
    json offer(const std::string& version, const std::string& archive, const SigningKey& key,
        const std::string& name = "TarvexVPN.app.tar.gz")
    {
        // The archive route is served first, and the manifest then points at it by its full
        // address.
        serve("/dl/" + name, {200, archive, "application/gzip"});
        // The manifest has a single platforms entry, linux-x86_64. It holds the archive's address
        // and a signature made with key over these exact bytes, so a later change to the served
        // archive breaks verification.
        json manifest = {{"version", version}, {"notes", "Release notes"}, {"pub_date", "2026-12-01T10:00:00Z"},
            {"platforms",
                {{"linux-x86_64", {{"url", service->origin() + "/dl/" + name}, {"signature", sign_base64(key, archive)}}}}}};
        // The manifest is returned so a test can compare it with rawJson or serve it again under
        // another path.
        serve(manifest_path, {200, manifest.dump()});
        return manifest;
    }

    std::string installed_version() { return read_file(bundle / "Contents/version"); }

    std::vector<json> install(const json& description, tarvex::Status& result)
    {
        std::vector<json> events;
        // Only the rid from a previous check is passed on. at throws if the description has no
        // rid. Events are collected in the order they are reported, and the status is handed back
        // through result.
        result = download_and_install(cfg, description.at("rid").get<std::string>(),
            [&](const json& e) { events.push_back(e); });
        return events;
    }

    static inline TempDir* keys_dir = nullptr;
    static inline SigningKey* release_key = nullptr;
    static inline SigningKey* other_key = nullptr;
    static inline HttpsTestService* service = nullptr;
    static inline std::string* new_archive = nullptr;

    TempDir work;
    fs::path apps, bundle;
    UpdaterConfig cfg;
};

// Adds up chunkLength over the Progress events only, since Started and Finished carry none.
// However the body was split into chunks, the total must equal the archive size.
std::uint64_t sum_of_chunks(const std::vector<json>& events)
{
    std::uint64_t sum = 0;
    for (const auto& e : events)
        if (e.at("event") == "Progress")
            sum += e.at("data").at("chunkLength").get<std::uint64_t>();
    return sum;
}

} // namespace

TEST_F(Updater, NewerVersionIsDescribedDownloadedAndInstalled)
{
    auto manifest = offer("0.2.0", *new_archive, *release_key);
    auto description = check(cfg);
    ASSERT_TRUE(description) << description.error();
    ASSERT_TRUE(description->is_object());
    EXPECT_EQ(description->at("currentVersion"), "0.1.16");
    EXPECT_EQ(description->at("version"), "0.2.0");
    EXPECT_EQ(description->at("date"), "2026-12-01T10:00:00Z");
    EXPECT_EQ(description->at("body"), "Release notes");
    // rawJson holds the manifest exactly as it was served.
    EXPECT_EQ(description->at("rawJson"), manifest);
    EXPECT_TRUE(description->at("rid").is_string());

    tarvex::Status result;
    auto events = install(*description, result);
    ASSERT_TRUE(result) << result.error();

    // At least Started, one Progress and Finished. Started carries the Content-Length the service
    // sent.
    ASSERT_GE(events.size(), 3u);
    EXPECT_EQ(events.front(), (json{{"event", "Started"}, {"data", {{"contentLength", new_archive->size()}}}}));
    EXPECT_EQ(events.back(), (json{{"event", "Finished"}}));
    EXPECT_EQ(sum_of_chunks(events), new_archive->size());

    EXPECT_EQ(installed_version(), "0.2.0");
    EXPECT_TRUE(fs::exists(bundle / "Contents/Resources/only-in-0.2.0"));
    EXPECT_FALSE(fs::exists(bundle / "Contents/Resources/only-in-0.1.16"));
    EXPECT_NE(fs::status(bundle / "Contents/MacOS/tarvex").permissions() & fs::perms::owner_exec, fs::perms::none);
    // The old bundle is gone: nothing but the new bundle is left beside it.
    EXPECT_EQ(std::distance(fs::directory_iterator(apps), fs::directory_iterator()), 1);

    std::lock_guard guard(state().lock);
    // Exactly two requests, the manifest and then the archive, each with its own Accept header and
    // a User-Agent built from the current version.
    ASSERT_EQ(state().seen.size(), 2u);
    EXPECT_EQ(state().seen[0].path, manifest_path);
    EXPECT_EQ(state().seen[0].accept, "application/json");
    EXPECT_EQ(state().seen[1].path, "/dl/TarvexVPN.app.tar.gz");
    EXPECT_EQ(state().seen[1].accept, "application/octet-stream");
    for (const auto& r : state().seen)
        EXPECT_EQ(r.user_agent, "tarvex-updater/0.1.16");
}

TEST_F(Updater, DownloadWithoutContentLength)
{
    offer("0.2.0", *new_archive, *release_key);
    // Serving the archive again as chunked replaces the route set by offer. Without a
    // Content-Length, Started carries an empty object, but the chunk lengths still add up to the
    // size.
    serve("/dl/TarvexVPN.app.tar.gz", {200, *new_archive, "application/gzip", true});
    auto description = check(cfg);
    ASSERT_TRUE(description) << description.error();
    tarvex::Status result;
    auto events = install(*description, result);
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(events.front(), (json{{"event", "Started"}, {"data", json::object()}}));
    EXPECT_EQ(sum_of_chunks(events), new_archive->size());
    EXPECT_EQ(installed_version(), "0.2.0");
}

TEST_F(Updater, WhichVersionsCountAsNewer)
{
    struct Case {
        std::string version;
        bool offered;
    } cases[] = {
        {"0.1.16", false}, {"0.1.9", false}, {"0.0.99", false}, {"0.1.16-rc.1", false},
        {"0.1.17", true}, {"v0.2.0", true}, {"vv1.0.0", true}, {"0.1.16+1", true}, {"0.1.17-beta", true},
    };
    // Expected here: 0.1.16, lower versions and the prerelease 0.1.16-rc.1 give null. Higher
    // versions, 0.1.16+1 and 0.1.17-beta are offered, with any leading v characters removed.
    for (const auto& c : cases) {
        offer(c.version, *new_archive, *release_key);
        auto description = check(cfg);
        ASSERT_TRUE(description) << c.version << ": " << description.error();
        if (!c.offered) {
            EXPECT_TRUE(description->is_null()) << c.version;
            continue;
        }
        ASSERT_TRUE(description->is_object()) << c.version;
        // find_first_not_of skips every leading v, so vv1.0.0 is expected back as 1.0.0.
        auto expected = c.version.substr(c.version.find_first_not_of('v'));
        EXPECT_EQ(description->at("version"), expected);
    }
}

TEST_F(Updater, ManifestStatuses)
{
    // A 204 means there is no update: check succeeds and returns null.
    serve(manifest_path, {204, ""});
    auto none = check(cfg);
    ASSERT_TRUE(none) << none.error();
    EXPECT_TRUE(none->is_null());

    for (int status : {404, 500, 303}) { // 303 without Location: nothing to follow
        // Each of these statuses fails with one fixed message, even though the body is a plausible
        // manifest.
        serve(manifest_path, {status, R"({"version":"9.9.9","url":"u","signature":"s"})"});
        auto failed = check(cfg);
        ASSERT_FALSE(failed) << status;
        EXPECT_EQ(failed.error(), "Could not fetch a valid release JSON from the remote") << status;
    }
}

TEST_F(Updater, FirstPlatformKeyWins)
{
    // nlohmann::json sorts object keys, so the plain key also comes first in the dumped text.
    // Downloading /dl/first therefore shows the -app key is chosen by the updater's key order, not
    // by the manifest's order. The other entry's route is never served.
    json manifest = {{"version", "0.2.0"},
        {"platforms",
            {{"linux-x86_64", {{"url", service->origin() + "/dl/second"}, {"signature", "unused"}}},
                {"linux-x86_64-app",
                    {{"url", service->origin() + "/dl/first"}, {"signature", sign_base64(*release_key, *new_archive)}}}}}};
    serve(manifest_path, {200, manifest.dump()});
    serve("/dl/first", {200, *new_archive, "application/gzip"});
    auto description = check(cfg);
    ASSERT_TRUE(description) << description.error();
    tarvex::Status result;
    install(*description, result);
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(installed_version(), "0.2.0");
    std::lock_guard guard(state().lock);
    EXPECT_EQ(state().seen.back().path, "/dl/first");
}

TEST_F(Updater, NoEntryForThisPlatformFailsEvenWhenNotNewer)
{
    // Even 0.1.16 and 0.1.0, which would otherwise give null, fail here, so a missing platform
    // entry is not skipped for versions that are not newer.
    for (std::string version : {"0.2.0", "0.1.16", "0.1.0"}) {
        json manifest = {{"version", version}, {"platforms", {{"darwin-aarch64", {{"url", "u"}, {"signature", "s"}}}}}};
        serve(manifest_path, {200, manifest.dump()});
        auto failed = check(cfg);
        ASSERT_FALSE(failed) << version;
        EXPECT_EQ(failed.error(),
            "None of the fallback platforms `linux-x86_64-app`, `linux-x86_64` were found in the response `platforms` object");
    }
}

TEST_F(Updater, RejectedDownloadsLeaveTheBundleAlone)
{
    struct Case {
        std::string name;
        std::function<void(Updater&)> arrange;
        std::string error;
    } cases[] = {
        {"tampered archive",
            [](Updater& t) {
                t.offer("0.2.0", *new_archive, *release_key);
                std::string tampered = *new_archive;
                // Flipping one bit in the middle keeps the manifest's signature as it was, but
                // that signature no longer matches the served bytes.
                tampered[tampered.size() / 2] ^= 0x01;
                serve("/dl/TarvexVPN.app.tar.gz", {200, tampered, "application/gzip"});
            },
            "The signature verification failed"},
        {"another key", [](Updater& t) { t.offer("0.2.0", *new_archive, *other_key); },
            "The signature was created with a different key than the one provided"},
        {"download answered 404",
            [](Updater& t) {
                t.offer("0.2.0", *new_archive, *release_key);
                serve("/dl/TarvexVPN.app.tar.gz", {404, "gone", "text/plain"});
            },
            "Download request failed with status: 404 Not Found"},
    };
    // Each case calls offer again, which resets both routes, so a route changed by an earlier case
    // does not carry over.
    for (const auto& c : cases) {
        c.arrange(*this);
        auto description = check(cfg);
        ASSERT_TRUE(description) << c.name << ": " << description.error();
        tarvex::Status result;
        auto events = install(*description, result);
        ASSERT_FALSE(result) << c.name;
        EXPECT_EQ(result.error(), c.error) << c.name;
        EXPECT_EQ(installed_version(), "0.1.16") << c.name;
        EXPECT_EQ(std::distance(fs::directory_iterator(apps), fs::directory_iterator()), 1) << c.name;
        // A 404 for the archive fails before any Started event is reported.
        if (c.name == "download answered 404") {
            EXPECT_TRUE(events.empty());
        }
    }
}

TEST_F(Updater, SignatureThatIsNotBase64)
{
    // This manifest puts url and signature at the top level, without a platforms object, and check
    // accepts that form.
    json manifest = {{"version", "0.2.0"}, {"url", service->origin() + "/dl/a"}, {"signature", "this is not base64!"}};
    serve(manifest_path, {200, manifest.dump()});
    serve("/dl/a", {200, *new_archive, "application/gzip"});
    auto description = check(cfg);
    ASSERT_TRUE(description) << description.error();
    tarvex::Status result;
    install(*description, result);
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().starts_with("The signature is not valid Base64")) << result.error();
    EXPECT_TRUE(result.error().ends_with("it must be the Base64 text of the minisign signature file"));
    EXPECT_EQ(installed_version(), "0.1.16");
}

TEST_F(Updater, UnsafeArchivesAreRefusedAndNothingIsWrittenOutside)
{
    const auto outside = work.path / "escaped";
    // The first archive escapes with .. from inside the bundle after a valid entry, the second
    // with a leading .., and the third with an absolute path. Because of the valid entry first,
    // even a partly good archive must not be installed.
    const std::vector<std::vector<TarEntry>> archives = {
        {{"TarvexVPN.app/Contents/version", E::file, "0.2.0"}, {"TarvexVPN.app/../../../escaped", E::file, "x"}},
        {{"../escaped", E::file, "x"}},
        {{"TarvexVPN.app/Contents/version", E::file, "0.2.0"}, {outside.string(), E::file, "x"}},
    };
    for (std::size_t i = 0; i < archives.size(); i++) {
        offer("0.2.0", make_tar_gz(archives[i]), *release_key);
        auto description = check(cfg);
        ASSERT_TRUE(description) << description.error();
        tarvex::Status result;
        install(*description, result);
        ASSERT_FALSE(result) << i;
        EXPECT_TRUE(result.error().starts_with("The update archive contains an unsafe path: ")) << result.error();
        // outside lies under work.path and would be reached by each unsafe entry. The file must
        // not appear there or beside the bundle.
        EXPECT_FALSE(fs::exists(outside)) << i;
        EXPECT_FALSE(fs::exists(apps / "escaped")) << i;
        EXPECT_EQ(installed_version(), "0.1.16") << i;
    }
}

TEST_F(Updater, Redirects)
{
    auto manifest_url = service->origin() + manifest_path;
    json manifest = offer("0.2.0", *new_archive, *release_key);
    serve("/elsewhere.json", {200, manifest.dump()});

    // A relative Location is resolved against the manifest's own origin and followed.
    serve(manifest_path, redirect("/elsewhere.json"));
    auto followed = check(cfg);
    ASSERT_TRUE(followed) << followed.error();
    EXPECT_EQ(followed->at("version"), "0.2.0");

    // A redirect to itself ends in an error that names the original manifest address.
    serve(manifest_path, redirect(manifest_path));
    auto looped = check(cfg);
    ASSERT_FALSE(looped);
    EXPECT_EQ(looped.error(), "error following redirect for url (" + manifest_url + ")");

    // The manifest is only ever read over https.
    serve(manifest_path, redirect("http://127.0.0.1:" + std::to_string(service->port()) + "/x"));
    auto downgraded = check(cfg);
    ASSERT_FALSE(downgraded);
    EXPECT_EQ(downgraded.error(), "error following redirect for url (" + manifest_url + ")");
}

TEST_F(Updater, DownloadAddressMustBeHttp)
{
    // The download address is not checked by check, which succeeds. The download then fails before
    // any event is reported.
    json manifest = {{"version", "0.2.0"}, {"url", "file:///etc/hostname"}, {"signature", "c2ln"}};
    serve(manifest_path, {200, manifest.dump()});
    auto description = check(cfg);
    ASSERT_TRUE(description) << description.error();
    tarvex::Status result;
    auto events = install(*description, result);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "builder error");
    EXPECT_TRUE(events.empty());
}

TEST_F(Updater, UnknownRid)
{
    // No check ran in this test, so no rid is known.
    auto result = download_and_install(cfg, "no-such-rid", [](const json&) {});
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "No update is known under this rid; check for updates again");
}

TEST_F(Updater, UnreachableService)
{
    auto endpoint = "https://127.0.0.1:1/updater/{{target}}-{{arch}}.json";
    cfg.endpoint = endpoint;
    // The error names the address after placeholder expansion, not the pattern.
    auto failed = check(cfg);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "error sending request for url (https://127.0.0.1:1/updater/linux-x86_64.json)");
}

// ---- the installed bundle's directory may not be written by this process ----

namespace {

// A stand-in for osascript, first on PATH: it records the AppleScript it was given and
// then either runs the shell command of `do shell script "..." with administrator
// privileges` with bash (as root, like the real prompt once the password is given) or
// answers like a cancelled prompt.
const char* stand_in_approving = R"sh(#!/bin/bash
printf '%s' "$2" > "$(dirname "$0")/osascript.script"
prefix='do shell script "'
suffix='" with administrator privileges'
[[ $1 == -e && $2 == "$prefix"*"$suffix" ]] || { echo "unexpected script" >&2; exit 2; }
literal=${2#"$prefix"}
literal=${literal%"$suffix"}
command=$(printf '%s' "$literal" | sed -e 's/\\\(.\)/\1/g')
exec bash -c "$command"
)sh";

// Records the script it was given, like the approving version, then exits 1 with a cancellation
// message, so the installer sees a refused prompt.
const char* stand_in_cancelling = R"sh(#!/bin/bash
printf '%s' "$2" > "$(dirname "$0")/osascript.script"
echo "execution error: User canceled. (-128)" >&2
exit 1
)sh";

// Root may write anywhere; dropping these from the calling thread's effective set makes
// the directory's own mode count. Programs it starts get them back at exec (root's
// capabilities are recomputed from the bounding set), so the stand-in acts as root.
struct WithoutFileOverride {
    WithoutFileOverride()
    {
        // capget fills saved with the thread's two capability data words. Both capabilities
        // cleared below are numbered under 32, so they are in the first word.
        header.version = _LINUX_CAPABILITY_VERSION_3;
        ::syscall(SYS_capget, &header, saved);
        __user_cap_data_struct lowered[2] = {saved[0], saved[1]};
        lowered[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
        // Only the effective set is lowered. ok records whether capset succeeded, and
        // install_read_only expects it to have.
        ok = ::syscall(SYS_capset, &header, lowered) == 0;
    }
    // The saved sets are restored, so the lowered rights last only as long as this object.
    ~WithoutFileOverride() { ::syscall(SYS_capset, &header, saved); }
    __user_cap_header_struct header{};
    __user_cap_data_struct saved[2]{};
    bool ok = false;
};

} // namespace

class UpdaterAsAdministrator : public Updater {
protected:
    void SetUp() override
    {
        // The script used as osascript runs its command with bash under the caller's identity, so
        // only a root suite can write into the read-only directory.
        if (::geteuid() != 0)
            GTEST_SKIP() << "the stand-in can only act as the administrator when the suite runs as root";
        Updater::SetUp();
        // A directory name with a quote and shell syntax: every path must stay data.
        apps = work.path / "Apps 'system' $(touch pwned)";
        // A directory name with a quote and shell syntax: every path must stay data. The bundle
        // made by Updater::SetUp is moved into it, and cfg.bundle follows.
        fs::create_directories(apps);
        bundle = apps / "TarvexVPN.app";
        fs::rename(work.path / "Applications/TarvexVPN.app", bundle);
        cfg.bundle = bundle;
        bin = work.path / "bin";
        fs::create_directories(bin);
        // bin goes first on PATH so osascript resolves to the script written by use_stand_in. The
        // previous PATH is restored in TearDown.
        saved_path = std::getenv("PATH");
        ::setenv("PATH", (bin.string() + ":" + saved_path).c_str(), 1);
    }
    void TearDown() override
    {
        if (!saved_path.empty())
            ::setenv("PATH", saved_path.c_str(), 1);
        std::error_code ignored;
        // Owner write is given back so the work directory can still be removed after a test made
        // apps read-only. Errors are ignored because a skipped test may never have made apps.
        fs::permissions(apps, fs::perms::owner_all, fs::perm_options::add, ignored);
    }

    void use_stand_in(const char* text)
    {
        write_file(bin / "osascript", text);
        // owner_all makes the script executable.
        fs::permissions(bin / "osascript", fs::perms::owner_all);
    }

    tarvex::Status install_read_only()
    {
        // The check runs while apps is still writable. Only the install runs with apps read-only
        // and file override dropped, so moving the bundle has to go through osascript.
        offer("0.2.0", *new_archive, *release_key);
        auto description = check(cfg);
        if (!description)
            return tarvex::fail(description.error());
        fs::permissions(apps, fs::perms::owner_read | fs::perms::owner_exec);
        // lowered lives until the function returns, so it covers the whole install.
        WithoutFileOverride lowered;
        EXPECT_TRUE(lowered.ok);
        tarvex::Status result;
        install(*description, result);
        return result;
    }

    std::string script() { return read_file(bin / "osascript.script"); }

    fs::path bin;
    std::string saved_path;
};

TEST_F(UpdaterAsAdministrator, ApprovedPromptMovesTheNewBundleIntoPlace)
{
    use_stand_in(stand_in_approving);
    auto result = install_read_only();
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(installed_version(), "0.2.0");
    EXPECT_FALSE(fs::exists(bundle / "Contents/Resources/only-in-0.1.16"));
    EXPECT_EQ(std::distance(fs::directory_iterator(apps), fs::directory_iterator()), 1);
    EXPECT_FALSE(fs::exists(work.path / "pwned"));
    EXPECT_TRUE(script().starts_with("do shell script \"mv -f '"));
    // The path reaches AppleScript shell-quoted and then escaped. Each single quote becomes '\''
    // with its backslash doubled, and $(touch pwned) stays inside single quotes.
    EXPECT_NE(script().find("'\\\\''system'\\\\'' $(touch pwned)/TarvexVPN.app'"), std::string::npos) << script();
}

TEST_F(UpdaterAsAdministrator, CancelledPromptKeepsTheOldBundle)
{
    use_stand_in(stand_in_cancelling);
    auto result = install_read_only();
    ASSERT_FALSE(result);
    // A cancelled prompt gives the fixed move error, and apps still holds just the old bundle.
    EXPECT_EQ(result.error(), "Failed to move the new app into place");
    EXPECT_EQ(installed_version(), "0.1.16");
    EXPECT_EQ(std::distance(fs::directory_iterator(apps), fs::directory_iterator()), 1);
    EXPECT_TRUE(script().ends_with("with administrator privileges"));
}

// ---- Linux: a release directory the user owns, or a program of the package manager ----

namespace {

// A release directory: the program, the marker and a file that says which version it is.
void make_release_dir(const fs::path& dir, const std::string& version)
{
    // The program prints its version. The marker file is what linux_install_of and the updater
    // look for to treat the directory as a release directory.
    fs::create_directories(dir / "share");
    write_file(dir / "tarvexvpn", "#!/bin/sh\necho " + version + "\n");
    // The program is executable by its owner, as the archive checks in
    // ArchivesThatAreNotAReleaseDirectoryChangeNothing require.
    fs::permissions(dir / "tarvexvpn", fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
    write_file(dir / directory_marker, "");
    write_file(dir / "version", version);
    write_file(dir / "share" / ("only-in-" + version), version);
}

std::size_t entries_in(const fs::path& dir)
{
    return static_cast<std::size_t>(std::distance(fs::directory_iterator(dir), fs::directory_iterator()));
}

} // namespace

class UpdaterOnLinux : public Updater {
protected:
    void SetUp() override
    {
        // On top of the bundle from Updater::SetUp, a 0.1.16 release directory is made under opt.
        // cfg.program points at its program, and the tests expect the install to act on that
        // directory.
        Updater::SetUp();
        opt = work.path / "opt";
        release = opt / "TarvexVPN";
        make_release_dir(release, "0.1.16");
        cfg.program = release / "tarvexvpn";
    }

    tarvex::Status install_offered(const std::string& archive, std::vector<json>* events = nullptr)
    {
        // Served as TarvexVPN.tar.gz. A failed check is reported with a check: prefix so it is not
        // taken for an install error.
        offer("0.2.0", archive, *release_key, "TarvexVPN.tar.gz");
        auto description = check(cfg);
        if (!description)
            return tarvex::fail("check: " + description.error());
        tarvex::Status result;
        auto seen = install(*description, result);
        if (events)
            *events = seen;
        return result;
    }

    // Counts requests under /dl/, which shows whether an archive download was ever attempted.
    std::size_t archive_requests()
    {
        std::lock_guard guard(state().lock);
        return static_cast<std::size_t>(std::count_if(state().seen.begin(), state().seen.end(),
            [](const SeenRequest& r) { return r.path.starts_with("/dl/"); }));
    }

    fs::path opt, release;
};

TEST_F(UpdaterOnLinux, ReleaseDirectoryIsSwappedWholeAndTheOldKeptUntilTheNewStarts)
{
    TempDir build;
    make_release_dir(build.path / "TarvexVPN", "0.2.0");
    auto result = install_offered(tar_gz_of_tree(build.path, "TarvexVPN"));
    ASSERT_TRUE(result) << result.error();

    EXPECT_EQ(read_file(release / "version"), "0.2.0");
    EXPECT_TRUE(fs::exists(release / "share/only-in-0.2.0"));
    EXPECT_FALSE(fs::exists(release / "share/only-in-0.1.16"));
    // Running the installed program shows the new file is the one in place and is still
    // executable.
    auto ran = tarvex::run_process({cfg.program.string()});
    ASSERT_TRUE(ran);
    EXPECT_EQ(ran->out, "0.2.0\n");
    // The old directory waits beside it, whole, until the new version has started.
    const auto previous = previous_directory(release);
    EXPECT_EQ(read_file(previous / "version"), "0.1.16");
    EXPECT_TRUE(fs::exists(previous / "tarvexvpn"));
    // opt holds the new release directory and the previous one beside it.
    EXPECT_EQ(entries_in(opt), 2u);

    // remove_previous_directory takes the program's path and removes only the kept directory.
    remove_previous_directory(cfg.program);
    EXPECT_EQ(entries_in(opt), 1u);
    EXPECT_EQ(read_file(release / "version"), "0.2.0");
}

TEST_F(UpdaterOnLinux, ArchivesThatAreNotAReleaseDirectoryChangeNothing)
{
    struct Case {
        std::string name;
        std::vector<TarEntry> entries;
    } cases[] = {
        {"program is a directory",
            {{"TarvexVPN/", E::directory, "", 0755}, {"TarvexVPN/tarvexvpn/", E::directory, "", 0755},
                {"TarvexVPN/tarvexvpn/x", E::file, "x"}, {"TarvexVPN/.tarvexvpn-directory", E::file, ""}}},
        {"program is a link",
            {{"TarvexVPN/", E::directory, "", 0755}, {"TarvexVPN/tarvexvpn", E::symlink, "/bin/sh"},
                {"TarvexVPN/.tarvexvpn-directory", E::file, ""}}},
        {"program not executable",
            {{"TarvexVPN/", E::directory, "", 0755}, {"TarvexVPN/tarvexvpn", E::file, "x", 0644},
                {"TarvexVPN/.tarvexvpn-directory", E::file, ""}}},
        {"no marker", {{"TarvexVPN/", E::directory, "", 0755}, {"TarvexVPN/tarvexvpn", E::file, "x", 0755}}},
        {"a macOS bundle",
            {{"TarvexVPN.app/", E::directory, "", 0755}, {"TarvexVPN.app/Contents/MacOS/tarvex", E::file, "x", 0755}}},
    };
    // Each archive misses one requirement: a regular, executable file named tarvexvpn and the
    // marker, inside a TarvexVPN directory. All fail with one message and leave opt holding only
    // the untouched release directory.
    for (const auto& c : cases) {
        auto result = install_offered(make_tar_gz(c.entries));
        ASSERT_FALSE(result) << c.name;
        EXPECT_EQ(result.error(), "The update archive is not a TarvexVPN release directory with the program `tarvexvpn`")
            << c.name;
        EXPECT_EQ(read_file(release / "version"), "0.1.16") << c.name;
        EXPECT_TRUE(fs::is_regular_file(cfg.program)) << c.name;
        EXPECT_EQ(entries_in(opt), 1u) << c.name;
    }
}

TEST_F(UpdaterOnLinux, NothingIsDownloadedForAProgramThatIsNotUpdatedInPlace)
{
    TempDir build;
    make_release_dir(build.path / "TarvexVPN", "0.2.0");
    const auto archive = tar_gz_of_tree(build.path, "TarvexVPN");
    // build gets no marker, so a program there is not updated in place.
    fs::create_directories(work.path / "build");

    struct Case {
        fs::path program;
        std::string error;
    } cases[] = {
        {"/usr/bin/tarvexvpn", std::string(use_package_manager)},
        {"/usr/lib/tarvexvpn/tarvexvpn", std::string(use_package_manager)},
        {work.path / "build/tarvexvpn",
            "Failed to move the new app into place: " + (work.path / "build").string() +
                " is not a TarvexVPN release directory"},
    };
    // Each case changes only cfg.program. Every refusal comes before the download: no events and
    // no request under /dl/.
    for (const auto& c : cases) {
        cfg.program = c.program;
        std::vector<json> events;
        auto result = install_offered(archive, &events);
        ASSERT_FALSE(result) << c.program;
        EXPECT_EQ(result.error(), c.error);
        EXPECT_TRUE(events.empty()) << c.program;
        EXPECT_EQ(archive_requests(), 0u) << c.program;
    }
    EXPECT_EQ(read_file(release / "version"), "0.1.16");
}

TEST_F(UpdaterOnLinux, DirectoryOfAnotherUserIsLeftAlone)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "giving the directory to another user needs root";
    // The release directory is given to another uid and gid. The updater must refuse it before
    // downloading, so no events are reported.
    ASSERT_EQ(::chown(release.c_str(), 65534, 65534), 0);
    TempDir build;
    make_release_dir(build.path / "TarvexVPN", "0.2.0");
    std::vector<json> events;
    auto result = install_offered(tar_gz_of_tree(build.path, "TarvexVPN"), &events);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "Failed to move the new app into place: " + release.string() + " belongs to another user");
    EXPECT_TRUE(events.empty());
    EXPECT_EQ(read_file(release / "version"), "0.1.16");
}
