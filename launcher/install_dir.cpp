#include "install_dir.h"

#include <windows.h>

#include <array>
#include <cstring>

#include "unique_handle.h"

namespace hdw::launcher {

namespace {

constexpr char kCompanionKey[] = "SOFTWARE\\Tavrel\\KVT";
constexpr char kInstallDirValue[] = "InstallDir";
constexpr std::string_view kCompanionProgram = "\\KVT.exe";
constexpr std::string_view kCompanionArgument = " d";
static_assert(kCompanionProgram.size() + kCompanionArgument.size() <=
              kCompanionSuffixCapacity);
// The call only reads the value, so it asks for no more than that: a
// standard user may read the machine's keys but not write them. Both builds
// read the view that 32-bit programs see, so that they find the same
// install directory on a 64-bit system.
constexpr REGSAM kKeyAccess = KEY_QUERY_VALUE | KEY_WOW64_32KEY;

}  // namespace

InstallDirLookup read_install_dir() {
  InstallDirLookup lookup;
  unique_hkey key;
  if (::RegOpenKeyExA(HKEY_LOCAL_MACHINE, kCompanionKey, 0, kKeyAccess,
                      key.put()) != ERROR_SUCCESS) {
    lookup.failure = outcome::FixedMessage::RegistryKey;
    return lookup;
  }

  std::array<char, kInstallDirCapacity> buffer{};
  DWORD type = REG_SZ;
  DWORD size = kInstallDirCapacity;
  if (::RegQueryValueExA(key.get(), kInstallDirValue, nullptr, &type,
                         reinterpret_cast<BYTE*>(buffer.data()),
                         &size) != ERROR_SUCCESS) {
    lookup.failure = outcome::FixedMessage::RegistryValue;
    return lookup;
  }

  // A value that fills the whole buffer has no terminator inside it: stop at
  // the buffer's end.
  lookup.install_dir.append(
      std::string_view(buffer.data(), ::strnlen(buffer.data(), buffer.size())));
  return lookup;
}

CompanionText companion_program(std::string_view install_dir) {
  CompanionText program(install_dir);
  program.append(kCompanionProgram);
  return program;
}

CompanionText default_command_line(std::string_view install_dir) {
  CompanionText line = companion_program(install_dir);
  line.append(kCompanionArgument);
  return line;
}

}  // namespace hdw::launcher
