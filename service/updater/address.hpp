#pragma once
// The manifest address: the configured pattern with its placeholders filled in for the
// platform this program was built for.
#include "common/result.hpp"

#include <string>
#include <string_view>
#include <vector>

namespace tarvex::service::updater {

// The operating system's and processor's names as the manifest spells them
// ("darwin"/"aarch64" on the Mac, "linux"/"x86_64" here), and the bundle kind.
std::string_view target_name();
std::string_view arch_name();
inline constexpr std::string_view bundle_type = "app";

// "{{target}}", "{{arch}}", "{{current_version}}" and "{{bundle_type}}" replaced, both
// as written and percent-encoded ("%7B%7Btarget%7D%7D"). Fails unless the result is https.
Result<std::string> manifest_url(std::string_view pattern, std::string_view current_version);

// The "platforms" keys tried, in order: target-arch-bundle_type, then target-arch.
std::vector<std::string> platform_keys();

} // namespace tarvex::service::updater
