// Where the companion is installed, as recorded in the registry.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

#include "bounded_text.h"
#include "result_area.h"

namespace hdw::launcher {

// The most the registry value can give: its buffer's size.
inline constexpr std::size_t kInstallDirCapacity = 1024;
// Room for "\KVT.exe d" after the install directory.
inline constexpr std::size_t kCompanionSuffixCapacity = 16;

using InstallDirText = BoundedText<kInstallDirCapacity>;
using CompanionText =
    BoundedText<kInstallDirCapacity + kCompanionSuffixCapacity>;

struct InstallDirLookup {
  // Set when the lookup failed: the fixed message the call stores.
  std::optional<outcome::FixedMessage> failure;
  InstallDirText install_dir;
};

// Opens HKLM "SOFTWARE\Tavrel\KVT" for reading and reads "InstallDir".
// Whatever type the value has, its bytes up to the first zero byte (or all
// 1024 of them) are taken as the install directory, unexpanded.
InstallDirLookup read_install_dir();

// "<install dir>\KVT.exe": the program the default command line runs, named
// to the system as such, so that no shorter prefix of an unquoted path with
// spaces is ever started in its place.
CompanionText companion_program(std::string_view install_dir);

// "<install dir>\KVT.exe d", with the directory used exactly as stored.
CompanionText default_command_line(std::string_view install_dir);

}  // namespace hdw::launcher
