// The module's version resource, read the way Windows reads it for the
// file's properties, against the version the build was configured with.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

#include "ExecuteHDW.h"
#include "harness.h"

namespace hdw::test {
namespace {

class VersionResource : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string module = beside_tests("ExecuteHDW.dll");
    DWORD ignored = 0;
    const DWORD size = ::GetFileVersionInfoSizeA(module.c_str(), &ignored);
    ASSERT_NE(0u, size) << "no version resource in " << module;
    data_.resize(size);
    ASSERT_TRUE(::GetFileVersionInfoA(module.c_str(), 0, size, data_.data()));
  }

  std::string string_value(const char* name) {
    const std::string path = std::string("\\StringFileInfo\\040904B0\\") + name;
    char* value = nullptr;
    UINT length = 0;
    if (!::VerQueryValueA(data_.data(), path.c_str(),
                          reinterpret_cast<void**>(&value), &length) ||
        !value) {
      return "(missing)";
    }
    return std::string(value);
  }

  std::vector<BYTE> data_;
};

TEST_F(VersionResource, FileVersionIsTheConfiguredVersion) {
  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT length = 0;
  ASSERT_TRUE(::VerQueryValueA(data_.data(), "\\",
                               reinterpret_cast<void**>(&fixed), &length));
  ASSERT_EQ(sizeof(VS_FIXEDFILEINFO), length);
  EXPECT_EQ(HDW_CONFIGURED_VERSION, string_value("FileVersion"));
  EXPECT_EQ(HDW_CONFIGURED_VERSION, string_value("ProductVersion"));
  const std::string numbers =
      std::to_string(HIWORD(fixed->dwFileVersionMS)) + "." +
      std::to_string(LOWORD(fixed->dwFileVersionMS)) + "." +
      std::to_string(HIWORD(fixed->dwFileVersionLS));
  EXPECT_EQ(HDW_CONFIGURED_VERSION, numbers) << "the numeric file version";
  EXPECT_EQ(static_cast<DWORD>(VFT_DLL), fixed->dwFileType);
}

TEST_F(VersionResource, NamesTheModule) {
  EXPECT_EQ("ExecuteHDW.dll", string_value("OriginalFilename"));
  EXPECT_EQ("ExecuteHDW", string_value("InternalName"));
  EXPECT_EQ("ExecuteHDW", string_value("ProductName"));
  EXPECT_NE("(missing)", string_value("FileDescription"));
}

TEST(VersionHeader, MacrosAreTheConfiguredVersion) {
  EXPECT_STREQ(HDW_CONFIGURED_VERSION, EXECUTEHDW_VERSION_STRING);
  EXPECT_EQ(HDW_CONFIGURED_VERSION,
            std::to_string(EXECUTEHDW_VERSION_MAJOR) + "." +
                std::to_string(EXECUTEHDW_VERSION_MINOR) + "." +
                std::to_string(EXECUTEHDW_VERSION_PATCH));
}

}  // namespace
}  // namespace hdw::test
