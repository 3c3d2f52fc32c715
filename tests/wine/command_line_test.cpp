// The command line the child gets and the directory it runs in. A copy of
// the test child stands in for the companion: called as "KVT.exe d" it
// writes its command line and working directory to a report file.
#include <gtest/gtest.h>

#include "harness.h"

namespace hdw::test {
namespace {

class CommandLine : public ::testing::Test {
 protected:
  // Makes a directory holding the stand-in companion and returns it.
  static std::string companion_directory(const char* name) {
    // The result of CreateDirectoryA is not checked, so a directory left by an earlier run is
    // reused. CopyFileA with FALSE overwrites any KVT.exe already there, so every test gets a
    // fresh copy of the test child.
    const std::string directory = temp_path(name);
    ::CreateDirectoryA(directory.c_str(), nullptr);
    EXPECT_TRUE(::CopyFileA(beside_tests("hdwchild.exe").c_str(),
                            (directory + "\\KVT.exe").c_str(), FALSE));
    return directory;
  }

  struct Report {
    std::string command_line;
    std::string directory;
  };

  // Runs one call with the stand-in reporting, and reads the report.
  static Report run(const char* command_line) {
    const std::string path = temp_path("child-report.txt");
    ScopedEnvironment report_to("HDW_CHILD_REPORT", path);
    const CallResult result = command_line ? call(command_line) : call(nullptr);
    EXPECT_NE(0, result.started);
    const std::string contents = read_file(path);
    const std::size_t first_end = contents.find('\n');
    // A report without a newline, or a missing report, gives two empty strings, so the test's
    // comparisons fail with an empty value instead of reading past the end.
    if (first_end == std::string::npos) return {};
    // The second field runs to the next newline. For "A d\nC:\\x\n" first_end is 3 and the second
    // newline is at 8, so the length is 8 - 3 - 1 = 4, giving "C:\\x". Without a second newline,
    // find gives npos and substr stops at the end.
    return {contents.substr(0, first_end),
            contents.substr(first_end + 1, contents.find('\n', first_end + 1) -
                                               first_end - 1)};
  }

  static std::string current_directory() {
    char directory[MAX_PATH];
    ::GetCurrentDirectoryA(MAX_PATH, directory);
    return directory;
  }
};

struct StoredValueCase {
  const char* name;
  const char* directory_name;  // made in the temporary directory
  DWORD type;
  // Taken with suffix_size, because a plain C string would stop at the first zero byte these
  // suffixes carry.
  const char* stored_suffix;  // stored after the directory, zero included
  std::size_t suffix_size;
  // What stands between the directory and "KVT.exe d" in the expected command line.
  const char* expected_separator;
};

class StoredValue : public CommandLine,
                    public ::testing::WithParamInterface<StoredValueCase> {};

TEST_P(StoredValue, DefaultCommandLineIsDirectoryThenCompanion) {
  const StoredValueCase& c = GetParam();
  const std::string directory = companion_directory(c.directory_name);
  // For TrailingBackslashKept, "…\\kvt-slash" is stored as "…\\kvt-slash\\", and the expected
  // command line is "…\\kvt-slash\\\\KVT.exe d": the stored backslash is kept and another is
  // added.
  set_install_dir_raw(c.type,
                      directory + std::string(c.stored_suffix, c.suffix_size));

  const Report report = run(nullptr);

  EXPECT_EQ(directory + c.expected_separator + "KVT.exe d",
            report.command_line);
  EXPECT_EQ(current_directory(), report.directory)
      << "the default command line runs in the host's directory";
}

// The binary case must stop at its zero byte and drop "junk". The expandable case keeps "%TEMP%"
// literally in the directory, and the expected command line keeps it unexpanded.
INSTANTIATE_TEST_SUITE_P(
    Cases, StoredValue,
    ::testing::Values(StoredValueCase{"Text", "kvt-text", REG_SZ, "\0", 1,
                                      "\\"},
                      StoredValueCase{"SpaceInPathNotQuoted", "kvt with space",
                                      REG_SZ, "\0", 1, "\\"},
                      StoredValueCase{"TrailingBackslashKept", "kvt-slash",
                                      REG_SZ, "\\\0", 2, "\\\\"},
                      StoredValueCase{"BinaryUpToZeroByte", "kvt-binary",
                                      REG_BINARY, "\0junk", 5, "\\"},
                      StoredValueCase{"ExpandableNotExpanded", "kvt-%TEMP%",
                                      REG_EXPAND_SZ, "\0", 1, "\\"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(CommandLine, HostCommandLineRunsUnchangedInFixedDirectory) {
  set_install_dir(kDefaultDirectory);
  const std::string path = temp_path("own-report.txt");
  const std::string command_line = child("report " + path);

  const CallResult result = call(command_line);

  EXPECT_NE(0, result.started);
  const std::string contents = read_file(path);
  // Checks that the child gets exactly the command line passed, and that it runs in
  // kDefaultDirectory.
  EXPECT_EQ(command_line + "\n" + kDefaultDirectory + "\n", contents);
}

// An install directory with a space, and a program beside it named like the
// path's first word: asked to run the unquoted default command line without
// a program name, the system would try that program first.
TEST_F(CommandLine, DefaultLaunchStartsTheCompanionNotAShorterPath) {
  const std::string directory = companion_directory("two words");
  const std::string decoy = temp_path("two.exe");
  ASSERT_TRUE(
      ::CopyFileA(beside_tests("hdwchild.exe").c_str(), decoy.c_str(), FALSE));
  // Proves the decoy and the install directory share a parent. With "T\\two.exe", dropping ".exe"
  // and adding " words" gives "T\\two words", so an unquoted "T\\two words\\KVT.exe d" could be
  // read as "T\\two" plus its arguments.
  ASSERT_EQ(decoy.substr(0, decoy.size() - 4) + " words", directory);
  set_install_dir(directory);
  const std::string programs = temp_path("programs-that-ran.txt");
  // Every copy of the test child that runs notes its program path in this file, so a run of the
  // decoy would show up as an extra line.
  ScopedEnvironment note_programs("HDW_CHILD_PATHS", programs);

  const Report report = run(nullptr);

  EXPECT_EQ(directory + "\\KVT.exe\n", read_file(programs))
      << "only the companion may run, never " << decoy;
  EXPECT_EQ(directory + "\\KVT.exe d", report.command_line)
      << "the companion sees the unquoted default command line";
}

struct UnlaunchableCase {
  const char* name;
  DWORD type;
  std::string stored;
  const char* expected_prefix;
};

class UnlaunchableValue : public ::testing::TestWithParam<UnlaunchableCase> {};

TEST_P(UnlaunchableValue, LaunchFailureNamesTheRawValue) {
  const UnlaunchableCase& c = GetParam();
  set_install_dir_raw(c.type, c.stored);

  const CallResult result = call(nullptr);

  EXPECT_EQ(0, result.started);
  EXPECT_EQ(area_address(), result.returned);
  const std::string text(result.area.data());
  // rfind with position 0 finds the prefix only at the start, so a result of 0 means the text
  // begins with it.
  EXPECT_EQ(0u, text.rfind(c.expected_prefix, 0))
      << "expected a text beginning " << c.expected_prefix << ", got " << text;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UnlaunchableValue,
    ::testing::Values(
        UnlaunchableCase{"Empty", REG_SZ, std::string("\0", 1), "\\KVT.exe d-"},
        UnlaunchableCase{"NumberAsRawBytes", REG_DWORD, std::string("ABC\0", 4),
                         "ABC\\KVT.exe d-"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(FullBuffer, ValueOf1024BytesWithoutZeroIsReadAsThePlatformGivesIt) {
  const std::string stored(1024, 'Q');
  set_install_dir_raw(REG_SZ, stored);
  std::string platform_reads;
  // Reads the 1024 bytes as the module would, so the test can expect whichever outcome this
  // platform's registry gives.
  const LONG status = query_install_dir_like_module(&platform_reads);

  const CallResult result = call(nullptr);

  if (status == ERROR_SUCCESS) {
    ASSERT_EQ(stored, platform_reads);
    EXPECT_EQ(0, result.started);
    // Compares the whole area: the launch-failure text is cut to 39 'Q' characters and ends in a
    // zero.
    EXPECT_EQ(hex(std::string(39, 'Q') + '\0'), hex(result.area));
  } else {
    EXPECT_EQ(kStartedPreset, result.started);
    // Where the read does not succeed, started is left at the preset and the first 20 bytes hold
    // the registry-value message.
    EXPECT_EQ(hex(block(outcome::fixed_message_bytes(
                  outcome::FixedMessage::RegistryValue))),
              hex(std::string_view(result.area.data(), 20)));
  }
}

}  // namespace
}  // namespace hdw::test
