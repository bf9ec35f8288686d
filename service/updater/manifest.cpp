/*
 * Parses the updater manifest JSON into a Manifest, reading version, notes, pub_date and the
 * download entry in that order and returning the first problem as the user-facing message. A
 * missing key and a JSON null are treated alike throughout, while a present value of the wrong
 * type is an error.
 */
#include "service/updater/manifest.hpp"

#include "service/semver.hpp"
#include "service/updater/rfc3339.hpp"

namespace tarvex::service::updater {

namespace {

using nlohmann::json;

std::optional<std::string> text_field(const json& object, const char* key)
{
    auto it = object.find(key);
    // Any non-string value, numbers included, comes back as nullopt, the same as a missing key.
    if (it == object.end() || !it->is_string())
        return std::nullopt;
    return it->get<std::string>();
}

bool is_absent(const json& object, const char* key)
{
    auto it = object.find(key);
    // A key set to null counts as not given, so {"notes": null} behaves like no notes key.
    return it == object.end() || it->is_null();
}

Result<std::string> read_version(const json& manifest)
{
    // Checked before text_field so that a missing version and a wrongly typed one get different
    // messages.
    if (is_absent(manifest, "version"))
        return fail("missing field `version`");
    auto text = text_field(manifest, "version");
    if (!text)
        return fail("invalid type for `version`: expected a string");
    std::string_view version = *text;
    // Every leading v is stripped, not just one: "vv1.2.3" becomes "1.2.3"; the error message
    // still quotes the text as received.
    while (version.starts_with('v'))
        version.remove_prefix(1);
    if (!parse_semver(version))
        return fail("invalid value for `version`: \"" + *text + "\" is not a semantic version");
    return std::string(version);
}

Result<std::optional<std::string>> read_optional_text(const json& manifest, const char* key)
{
    if (is_absent(manifest, key))
        return std::optional<std::string>{};
    auto text = text_field(manifest, key);
    if (!text)
        return fail(std::string("invalid type for `") + key + "`: expected a string");
    return text;
}

Result<std::optional<std::string>> read_pub_date(const json& manifest)
{
    constexpr std::string_view prefix = "invalid value for `pub_date`: ";
    if (is_absent(manifest, "pub_date"))
        return std::optional<std::string>{};
    auto text = text_field(manifest, "pub_date");
    if (!text)
        return fail(std::string(prefix) + "expected an RFC 3339 date-time string");
    // check_rfc3339 gives the reason, and the received text is appended after it.
    if (auto ok = check_rfc3339(*text); !ok)
        return fail(std::string(prefix) + ok.error() + " in \"" + *text + "\"");
    return text;
}

std::string quoted_list(const std::vector<std::string>& keys)
{
    std::string list;
    for (const auto& key : keys)
        list += (list.empty() ? "`" : ", `") + key + "`";
    return list;
}

Result<ReleaseDownload> pick_download(const json& manifest, const std::vector<std::string>& keys)
{
    // Without a platforms key, or with it null, the flat url and signature are used and the
    // platform keys are never consulted.
    if (is_absent(manifest, "platforms")) {
        auto url = text_field(manifest, "url");
        if (!url)
            return fail("the `url` field was not set on the updater response");
        auto signature = text_field(manifest, "signature");
        if (!signature)
            return fail("the `signature` field was not set on the updater response");
        return ReleaseDownload{*url, *signature};
    }
    // at cannot throw here, since is_absent has just found the key with a non-null value.
    const auto& platforms = manifest.at("platforms");
    if (!platforms.is_object())
        return fail("invalid type for `platforms`: expected an object");
    for (const auto& key : keys) {
        auto it = platforms.find(key);
        // Missing entries, non-objects and entries lacking either field are skipped silently, so
        // with keys {"darwin-aarch64-app", "darwin-aarch64"} an incomplete first entry falls
        // through to the second.
        if (it == platforms.end() || !it->is_object())
            continue;
        auto url = text_field(*it, "url");
        auto signature = text_field(*it, "signature");
        if (url && signature)
            return ReleaseDownload{*url, *signature};
    }
    return fail("None of the fallback platforms " + quoted_list(keys) +
        " were found in the response `platforms` object");
}

} // namespace

Result<Manifest> parse_manifest(std::string_view body, const std::vector<std::string>& platform_keys)
{
    // Parsing without exceptions: malformed JSON yields a discarded value instead of throwing.
    json raw = json::parse(body, nullptr, false);
    if (raw.is_discarded())
        return fail("the updater response is not valid JSON");
    if (!raw.is_object())
        return fail("the updater response is not a JSON object");

    Manifest m;
    auto version = read_version(raw);
    if (!version)
        return fail(version.error());
    m.version = *version;
    auto notes = read_optional_text(raw, "notes");
    if (!notes)
        return fail(notes.error());
    m.notes = *notes;
    auto pub_date = read_pub_date(raw);
    if (!pub_date)
        return fail(pub_date.error());
    m.pub_date = *pub_date;
    auto download = pick_download(raw, platform_keys);
    if (!download)
        return fail(download.error());
    m.download = *download;
    // Moved only after every field has been read from it.
    m.raw = std::move(raw);
    return m;
}

} // namespace tarvex::service::updater
