/*
 * Gives the tests what they need of their own process: paths beside the running executable, the
 * test child's command line, the default install directory, fresh temporary paths, the companion's
 * registry value and a handle count. Each registry helper opens the companion's key itself, in the
 * 32-bit view, through a RegistryKey that closes it when the helper returns. The handle count
 * probes handle values one by one.
 */
#include "hdw_support.h"

namespace hdw::support {

namespace {

constexpr char kTestChild[] = "hdwchild.exe";
constexpr ULONG_PTR kHandleProbeLimit = 0x10000;

}  // namespace

std::string beside_program(const char* file) {
  char path[MAX_PATH];
  const DWORD length = ::GetModuleFileNameA(nullptr, path, MAX_PATH);
  std::string directory(path, length);
  // Keeps everything up to and including the last backslash; with none, npos + 1 is 0 and only the
  // file name is returned.
  directory.resize(directory.find_last_of('\\') + 1);
  return directory + file;
}

std::string child_command(std::string_view arguments) {
  // The path is quoted so that spaces in the directory do not split it.
  return "\"" + beside_program(kTestChild) + "\" " + std::string(arguments);
}

// Each call makes one level, so the parents come first; a folder that already exists just makes
// that call fail.
void make_default_directory() {
  ::CreateDirectoryA("C:\\Program Files", nullptr);
  ::CreateDirectoryA("C:\\Program Files\\tavrel", nullptr);
  ::CreateDirectoryA(kDefaultDirectory, nullptr);
}

std::string temp_path(const char* name) {
  char directory[MAX_PATH];
  ::GetTempPathA(MAX_PATH, directory);
  // The process id keeps concurrent test processes apart, for example "hdw-1234-out.txt".
  std::string path = std::string(directory) + "hdw-" +
                     std::to_string(::GetCurrentProcessId()) + "-" + name;
  ::DeleteFileA(path.c_str());
  return path;
}

void RegistryKey::reset() {
  // Closes only a key that is held, so reset can be called again on an empty holder.
  if (key_) ::RegCloseKey(key_);
  key_ = nullptr;
}

LONG create_companion_key(RegistryKey* key) {
  return ::RegCreateKeyExA(HKEY_LOCAL_MACHINE, kCompanionKey, 0, nullptr, 0,
                           KEY_ALL_ACCESS | kCompanionView, nullptr, key->put(),
                           nullptr);
}

LONG set_install_dir(std::string_view directory) {
  const std::string terminated(directory);
  // One byte more than the text, so the zero terminator is stored with the REG_SZ data.
  return set_install_dir_raw(
      REG_SZ, std::string_view(terminated.c_str(), terminated.size() + 1));
}

LONG set_install_dir_raw(DWORD type, std::string_view bytes) {
  RegistryKey key;
  const LONG status = create_companion_key(&key);
  // The key's status is returned when it cannot be opened; otherwise the key is closed when the
  // holder goes out of scope.
  if (status != ERROR_SUCCESS) return status;
  return ::RegSetValueExA(key.get(), kInstallDirValue, 0, type,
                          reinterpret_cast<const BYTE*>(bytes.data()),
                          static_cast<DWORD>(bytes.size()));
}

LONG delete_companion_key() {
  return ::RegDeleteKeyExA(HKEY_LOCAL_MACHINE, kCompanionKey, kCompanionView,
                           0);
}

bool companion_key_exists() {
  RegistryKey key;
  return ::RegOpenKeyExA(HKEY_LOCAL_MACHINE, kCompanionKey, 0,
                         KEY_READ | kCompanionView, key.put()) == ERROR_SUCCESS;
}

int count_handles() {
  int count = 0;
  // Handle values are multiples of 4 starting at 4; GetHandleInformation succeeds only for an open
  // handle.
  for (ULONG_PTR value = 4; value < kHandleProbeLimit; value += 4) {
    DWORD flags;
    if (::GetHandleInformation(reinterpret_cast<HANDLE>(value), &flags)) {
      ++count;
    }
  }
  return count;
}

}  // namespace hdw::support
