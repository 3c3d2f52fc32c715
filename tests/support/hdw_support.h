// What the Wine tests and the benchmark both need of the process they run
// in: the programs built beside it, the companion's registry entry as the
// module reads it, and a count of the handles the process holds.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>

namespace hdw::support {

inline constexpr char kCompanionKey[] = "SOFTWARE\\Tavrel\\KVT";
inline constexpr char kInstallDirValue[] = "InstallDir";
inline constexpr char kDefaultDirectory[] = "C:\\Program Files\\tavrel\\KVT";
// The module reads the companion's key in the 32-bit registry view whatever
// its own bitness, so the key is written and deleted in that view (in a
// 32-bit process the flag changes nothing).
inline constexpr REGSAM kCompanionView = KEY_WOW64_32KEY;

// A program built beside the running executable.
std::string beside_program(const char* file);
// A command line that runs the test child, hdwchild.exe beside the running
// executable, with the given arguments.
std::string child_command(std::string_view arguments);
// Makes the default install directory and the folders above it.
void make_default_directory();
// A path in the temporary directory, named after the process and `name`,
// where no file is (an old one is deleted).
std::string temp_path(const char* name);

// Owns an open registry key and closes it.
class RegistryKey {
 public:
  RegistryKey() = default;
  RegistryKey(const RegistryKey&) = delete;
  RegistryKey& operator=(const RegistryKey&) = delete;
  ~RegistryKey() { reset(); }

  HKEY get() const { return key_; }
  // Closes the key held and hands out the place for a new one.
  HKEY* put() {
    reset();
    return &key_;
  }
  void reset();

 private:
  HKEY key_ = nullptr;
};

// Opens the companion's key for writing, making it when it is missing.
LONG create_companion_key(RegistryKey* key);
// Writes "InstallDir" as a string with its terminator, or as the given
// type and bytes exactly.
LONG set_install_dir(std::string_view directory);
LONG set_install_dir_raw(DWORD type, std::string_view bytes);
LONG delete_companion_key();
bool companion_key_exists();

// Every handle the process holds, found by probing (Wine's
// GetProcessHandleCount answers 0).
int count_handles();

}  // namespace hdw::support
