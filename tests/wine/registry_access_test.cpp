// The companion's key as a standard user sees it: readable, not writable.
// The call only reads it, so read access is all it needs; a key that cannot
// be opened for reading at all still gives the registry message.
#include <gtest/gtest.h>
#include <windows.h>
// after windows.h
#include <sddl.h>

#include <vector>

#include "harness.h"

namespace hdw::test {
namespace {

constexpr char kCompanionKey[] = "SOFTWARE\\Tavrel\\KVT";
constexpr REGSAM kView = KEY_WOW64_32KEY;

// Replaces the key's access list for the life of the scope. The key stays
// open with the right to change the list, so that the original can be put
// back whatever the new list forbids.
class ScopedKeyAccess {
 public:
  explicit ScopedKeyAccess(const char* sddl) {
    EXPECT_EQ(ERROR_SUCCESS,
              ::RegOpenKeyExA(HKEY_LOCAL_MACHINE, kCompanionKey, 0,
                              READ_CONTROL | WRITE_DAC | kView, &key_));
    DWORD size = 0;
    ::RegGetKeySecurity(key_, DACL_SECURITY_INFORMATION, nullptr, &size);
    original_.resize(size);
    EXPECT_EQ(ERROR_SUCCESS,
              ::RegGetKeySecurity(key_, DACL_SECURITY_INFORMATION,
                                  original_.data(), &size));
    PSECURITY_DESCRIPTOR replacement = nullptr;
    EXPECT_TRUE(::ConvertStringSecurityDescriptorToSecurityDescriptorA(
        sddl, SDDL_REVISION_1, &replacement, nullptr))
        << sddl;
    EXPECT_EQ(ERROR_SUCCESS, ::RegSetKeySecurity(
                                 key_, DACL_SECURITY_INFORMATION, replacement));
    ::LocalFree(replacement);
  }

  ~ScopedKeyAccess() {
    EXPECT_EQ(
        ERROR_SUCCESS,
        ::RegSetKeySecurity(key_, DACL_SECURITY_INFORMATION, original_.data()))
        << "the key's access list could not be put back";
    ::RegCloseKey(key_);
  }

  ScopedKeyAccess(const ScopedKeyAccess&) = delete;
  ScopedKeyAccess& operator=(const ScopedKeyAccess&) = delete;

 private:
  HKEY key_ = nullptr;
  std::vector<BYTE> original_;
};

LONG open_for(REGSAM access) { return try_open_companion_key(access | kView); }

TEST(RegistryAccess, ReadOnlyKeyStillGivesTheAnswer) {
  set_install_dir(kDefaultDirectory);
  {
    // Everyone may read, nobody may write.
    ScopedKeyAccess read_only("D:P(A;;KR;;;WD)");
    ASSERT_EQ(ERROR_ACCESS_DENIED, open_for(KEY_ALL_ACCESS))
        << "the key must refuse full access, or this test proves nothing";
    ASSERT_EQ(ERROR_SUCCESS, open_for(KEY_READ));

    const CallResult result = call(nullptr);

    EXPECT_NE(0, result.started);
    EXPECT_STREQ("KVT:ready", result.returned);
  }
  EXPECT_EQ(ERROR_SUCCESS, open_for(KEY_ALL_ACCESS)) << "access not restored";
}

TEST(RegistryAccess, KeyThatCannotBeReadGivesTheRegistryMessage) {
  set_install_dir(kDefaultDirectory);
  const std::string report = temp_path("unreadable-key-report.txt");
  {
    ScopedKeyAccess nobody("D:P");
    ASSERT_EQ(ERROR_ACCESS_DENIED, open_for(KEY_READ));

    const CallResult result = call(child("report " + report));

    EXPECT_EQ(area_address(), result.returned);
    EXPECT_EQ(kStartedPreset, result.started) << "pStarted must stay untouched";
    EXPECT_EQ(hex(block(outcome::fixed_message_bytes(
                  outcome::FixedMessage::RegistryKey))),
              hex(std::string_view(result.area.data(), outcome::kAnswerSize)));
  }
  EXPECT_EQ("", read_file(report)) << "nothing may be launched";
  EXPECT_EQ(ERROR_SUCCESS, open_for(KEY_ALL_ACCESS)) << "access not restored";
}

}  // namespace
}  // namespace hdw::test
