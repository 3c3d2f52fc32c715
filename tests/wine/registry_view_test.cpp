// Which registry view the call reads: the one 32-bit programs see, from the
// 32-bit and the 64-bit module alike, so that on a 64-bit system both builds
// find the same install directory. A key only where 64-bit programs look is
// not the companion's.
#include <gtest/gtest.h>
#include <windows.h>

#include "harness.h"

namespace hdw::test {
namespace {

constexpr char kCompanionKey[] = "SOFTWARE\\Tavrel\\KVT";
constexpr char kInstallDirValue[] = "InstallDir";

LONG open_in_view(REGSAM view) {
  return try_open_companion_key(KEY_QUERY_VALUE | view);
}

// The companion's key with its install directory in the 64-bit view, for
// the life of the scope.
class KeyIn64BitView {
 public:
  explicit KeyIn64BitView(const std::string& directory) {
    HKEY key = nullptr;
    EXPECT_EQ(ERROR_SUCCESS,
              ::RegCreateKeyExA(HKEY_LOCAL_MACHINE, kCompanionKey, 0, nullptr,
                                0, KEY_ALL_ACCESS | KEY_WOW64_64KEY, nullptr,
                                &key, nullptr));
    EXPECT_EQ(ERROR_SUCCESS,
              ::RegSetValueExA(key, kInstallDirValue, 0, REG_SZ,
                               reinterpret_cast<const BYTE*>(directory.c_str()),
                               static_cast<DWORD>(directory.size() + 1)));
    ::RegCloseKey(key);
  }
  ~KeyIn64BitView() {
    EXPECT_EQ(ERROR_SUCCESS,
              ::RegDeleteKeyExA(HKEY_LOCAL_MACHINE, kCompanionKey,
                                KEY_WOW64_64KEY, 0));
  }
  KeyIn64BitView(const KeyIn64BitView&) = delete;
  KeyIn64BitView& operator=(const KeyIn64BitView&) = delete;
};

TEST(RegistryView, KeyOnlyInThe64BitViewGivesTheRegistryMessage) {
  fill_area();
  const Area before = area_now();
  delete_companion_key();
  {
    KeyIn64BitView key(kDefaultDirectory);
    ASSERT_EQ(ERROR_SUCCESS, open_in_view(KEY_WOW64_64KEY));
    ASSERT_EQ(ERROR_FILE_NOT_FOUND, open_in_view(KEY_WOW64_32KEY))
        << "the two views must be apart here, or this test proves nothing";

    const CallResult result = call(nullptr);

    EXPECT_EQ(area_address(), result.returned);
    EXPECT_EQ(kStartedPreset, result.started) << "nothing may be launched";
    EXPECT_EQ(hex(block(outcome::fixed_message_bytes(
                  outcome::FixedMessage::RegistryKey))),
              hex(std::string_view(result.area.data(), outcome::kAnswerSize)));
    EXPECT_EQ(hex(std::string_view(before.data() + 20, 20)),
              hex(std::string_view(result.area.data() + 20, 20)));
  }
  EXPECT_EQ(ERROR_FILE_NOT_FOUND, open_in_view(KEY_WOW64_64KEY));
}

TEST(RegistryView, KeyInThe32BitViewGivesTheAnswer) {
  set_install_dir(kDefaultDirectory);
  ASSERT_EQ(ERROR_SUCCESS, open_in_view(KEY_WOW64_32KEY));
  ASSERT_EQ(ERROR_FILE_NOT_FOUND, open_in_view(KEY_WOW64_64KEY));

  const CallResult result = call(nullptr);

  EXPECT_NE(0, result.started);
  EXPECT_STREQ("KVT:ready", result.returned);
}

}  // namespace
}  // namespace hdw::test
