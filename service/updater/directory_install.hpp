#pragma once
// Updates on Linux, where how the program was installed decides how it is updated.
//
// A program under /usr (outside /usr/local) came from the system's package manager, which
// also updates it: nothing is downloaded or replaced. A program that runs from a directory
// of its own (an unpacked release, marked by the file directory_marker) is updated by
// swapping that whole directory for the new one: the archive is unpacked beside it, checked,
// and exchanged with it in one rename; the old directory is kept beside it as
// ".<name>.tarvexvpn-previous" until the new version has started. Any other program is
// left alone.
#include "common/result.hpp"

#include <filesystem>
#include <string_view>

namespace tarvex::service::updater {

inline constexpr std::string_view directory_marker = ".tarvexvpn-directory";
inline constexpr std::string_view use_package_manager =
    "TarvexVPN was installed by the system's package manager: install the update with it "
    "(for example: sudo apt update && sudo apt upgrade)";

enum class LinuxInstall {
    package_manager, // under /usr: updated by the package manager
    own_directory,   // the program's directory is a release directory of ours
    elsewhere,       // neither: not updated in place
};

LinuxInstall linux_install_of(const std::filesystem::path& program);

// Where the previous directory waits until the new version has started.
std::filesystem::path previous_directory(const std::filesystem::path& directory);

// Why the program cannot be updated in place, or nothing when it can. Checked before
// anything is downloaded.
Status can_update_in_place(const std::filesystem::path& program);

// Swaps the directory of program for the release directory in archive (a verified update).
// The new directory must hold a program of the same name and the marker.
Status install_directory(std::string_view archive, const std::filesystem::path& program);

// At start-up: the previous directory left by an update is no longer needed.
void remove_previous_directory(const std::filesystem::path& program);

} // namespace tarvex::service::updater
