// A host for people: loads ExecuteHDW.dll, calls it once (with no command
// line, or with the one given on this program's own command line) and shows
// what came back. `hdwcall --help` lists the ways to call it and the exit
// statuses (kExitStatuses below).
#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "ExecuteHDW.h"
#include "result_area.h"

namespace {

constexpr int kStartedUnset = -1;
constexpr unsigned kCodePage936 = 936;
constexpr char kDefaultShown[] = "(default: <InstallDir>\\KVT.exe d)";
constexpr char kEmptyShown[] = "(empty)";

enum ExitStatus {
  kAnswer = 0,
  kNullAfterLaunch = 1,
  kFixedMessage = 2,
  kLaunchFailed = 3,
  kNullBeforeLaunch = 4,
  kNotLoaded = 5,
};

struct ExitStatusMeaning {
  ExitStatus status;
  const char* meaning;
};

constexpr ExitStatusMeaning kExitStatuses[] = {
    {kAnswer, "an answer"},
    {kNullAfterLaunch, "null after a launch (the answer begins with a space)"},
    {kFixedMessage, "a registry or pipe message"},
    {kLaunchFailed, "the launch failed"},
    {kNullBeforeLaunch, "null before anything was launched"},
    {kNotLoaded, "ExecuteHDW.dll could not be loaded"},
};

constexpr char kUsage[] =
    "usage: hdwcall [COMMAND-LINE | PROGRAM ARGUMENT...]\n"
    "       hdwcall --help | -h\n"
    "\n"
    "Loads ExecuteHDW.dll, calls ExecuteHDW once and shows what it returned.\n"
    "\n"
    "  no argument          the call's default: <InstallDir>\\KVT.exe d\n"
    "  \"COMMAND LINE\"       one argument: that argument, as it is, is the\n"
    "                       host's command line\n"
    "  PROGRAM ARGUMENT...  several arguments: the rest of this program's\n"
    "                       command line, as typed, is the host's command "
    "line\n"
    "\n"
    "Texts are shown with bytes outside printable ASCII as \\xHH, and the\n"
    "module's fixed messages converted from code page 936.\n"
    "\n"
    "exit status:\n";

const char* const kHelpArguments[] = {"--help", "-h"};

// What this program was asked to do by its own command line.
struct Request {
  enum Kind { kDefault, kHelp, kGiven } kind = kDefault;
  std::string command_line;  // for kGiven
};

// The rest of this program's command line after its own name, or null.
const char* own_arguments() {
  const char* line = ::GetCommandLineA();
  bool quoted = false;
  for (; *line && (quoted || (*line != ' ' && *line != '\t')); ++line) {
    if (*line == '"') quoted = !quoted;
  }
  while (*line == ' ' || *line == '\t') ++line;
  return *line ? line : nullptr;
}

struct LocalFreeDeleter {
  void operator()(LPWSTR* block) const { ::LocalFree(block); }
};
using ArgumentList = std::unique_ptr<LPWSTR[], LocalFreeDeleter>;

// Text of the ANSI code page, the one GetCommandLineA and the module use.
std::string ansi_from_wide(const wchar_t* text) {
  const int length =
      ::WideCharToMultiByte(CP_ACP, 0, text, -1, nullptr, 0, nullptr, nullptr);
  if (length <= 0) return {};
  std::string ansi(static_cast<std::size_t>(length), '\0');
  ::WideCharToMultiByte(CP_ACP, 0, text, -1, ansi.data(), length, nullptr,
                        nullptr);
  ansi.resize(static_cast<std::size_t>(length) - 1);
  return ansi;
}

// Splits this program's command line the way the platform does for every
// program (quotes group, backslashes escape quotes). One argument is the
// host's command line as it is; several are the host's command line as they
// were typed.
Request read_request() {
  int count = 0;
  const ArgumentList arguments(
      ::CommandLineToArgvW(::GetCommandLineW(), &count));
  const char* rest = own_arguments();
  if (!arguments || count < 2 || !rest) return {};
  if (count > 2) return {Request::kGiven, rest};
  std::string argument = ansi_from_wide(arguments[1]);
  for (const char* help : kHelpArguments) {
    if (argument == help) return {Request::kHelp, {}};
  }
  return {Request::kGiven, std::move(argument)};
}

void print_usage() {
  std::printf("%s", kUsage);
  for (const ExitStatusMeaning& entry : kExitStatuses) {
    std::printf("  %d  %s\n", entry.status, entry.meaning);
  }
}

bool is_fixed_message(const char* text) {
  using hdw::outcome::FixedMessage;
  for (FixedMessage message :
       {FixedMessage::RegistryKey, FixedMessage::RegistryValue,
        FixedMessage::Pipe}) {
    const std::string_view bytes = hdw::outcome::fixed_message_bytes(message);
    if (std::memcmp(text, bytes.data(), bytes.size()) == 0 &&
        text[bytes.size()] == '\0') {
      return true;
    }
  }
  return false;
}

// Code page 936 text as UTF-8, for a terminal to show.
std::string utf8_from_cp936(const char* text) {
  const int wide_length =
      ::MultiByteToWideChar(kCodePage936, 0, text, -1, nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(wide_length), L'\0');
  ::MultiByteToWideChar(kCodePage936, 0, text, -1, wide.data(), wide_length);
  const int length = ::WideCharToMultiByte(CP_UTF8, 0, wide.c_str(), -1,
                                           nullptr, 0, nullptr, nullptr);
  std::string utf8(static_cast<std::size_t>(length), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, wide.c_str(), -1, utf8.data(), length,
                        nullptr, nullptr);
  utf8.resize(std::strlen(utf8.c_str()));
  return utf8;
}

// Bytes up to the first zero (at most `limit`) as printable ASCII, with
// every other byte escaped as \xHH.
std::string readable(const char* text, std::size_t limit) {
  std::string shown;
  for (std::size_t i = 0; i < limit && text[i]; ++i) {
    const unsigned char byte = static_cast<unsigned char>(text[i]);
    if (byte >= 0x20 && byte < 0x7f) {
      shown += static_cast<char>(byte);
    } else {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\x%02x", byte);
      shown += escape;
    }
  }
  return shown;
}

std::string shown_command_line(const char* command_line) {
  if (!command_line) return kDefaultShown;
  if (!*command_line) return kEmptyShown;
  return readable(command_line, std::strlen(command_line));
}

void print_area(const char* area) {
  std::printf("area:");
  for (std::size_t i = 0; i < hdw::outcome::kResultAreaSize; ++i) {
    std::printf(" %02x", static_cast<unsigned char>(area[i]));
  }
  std::printf("\n");
}

}  // namespace

int main() {
  const Request request = read_request();
  if (request.kind == Request::kHelp) {
    print_usage();
    return kAnswer;
  }

  HMODULE module = ::LoadLibraryA("ExecuteHDW.dll");
  auto execute = module
                     ? reinterpret_cast<ExecuteHDWProc>(reinterpret_cast<void*>(
                           ::GetProcAddress(module, "ExecuteHDW")))
                     : nullptr;
  if (!execute) {
    std::printf("ExecuteHDW.dll could not be loaded (error %lu)\n",
                ::GetLastError());
    return kNotLoaded;
  }

  const char* command_line =
      request.kind == Request::kGiven ? request.command_line.c_str() : nullptr;
  int started = kStartedUnset;
  const char* result = execute(&started, command_line);
  std::printf("command line: %s\n", shown_command_line(command_line).c_str());
  if (started == kStartedUnset) {
    std::printf("launch: not attempted\n");
  } else {
    std::printf("launch: %s (%d)\n", started ? "started" : "failed", started);
  }
  std::printf("returned: %s\n", result ? "the result area" : "null");
  if (!result) {
    std::printf("area: not shown, the call returned no address\n");
    return started == kStartedUnset ? kNullBeforeLaunch : kNullAfterLaunch;
  }

  const bool fixed = is_fixed_message(result);
  std::printf("text: %s\n",
              fixed ? utf8_from_cp936(result).c_str()
                    : readable(result, hdw::outcome::kResultAreaSize).c_str());
  print_area(result);
  if (fixed) return kFixedMessage;
  return started ? kAnswer : kLaunchFailed;
}
