/*
 * Turns the command line into Options. Arguments are taken left to right. A count option takes the
 * next argument as its value. --sections takes a string of section numbers. --quick sets small
 * counts. Any argument not starting with "--" becomes the CSV path. Because of the left-to-right
 * order, --quick overwrites counts given before it but not those after it, and a later path
 * replaces an earlier one. Parsing stops with false at the first argument it cannot use, so
 * options may be left partly set.
 */
#include "options.h"

#include <cstdio>
#include <cstdlib>

namespace hdw::bench {

namespace {

// The characters --sections accepts. Only membership is checked, so "51" and "155" both pass, and
// Options::wants then finds each number.
constexpr char kSectionNumbers[] = "12345678";

bool parse_count(const char* text, int* count) {
  char* end = nullptr;
  // strtol with base 10; end is left pointing at the first character it did not use.
  const long value = std::strtol(text, &end, 10);
  // Rejects empty text, trailing characters ("12x"), and anything outside 1 to 1000000, so "0" and
  // "-5" fail. The cast below cannot overflow.
  if (!*text || *end || value < 1 || value > 1000000) return false;
  *count = static_cast<int>(value);
  return true;
}

// The count an option sets, or null for an option that takes none.
int* count_of(const std::string& argument, Options* options) {
  if (argument == "--calls") return &options->overhead_calls;
  if (argument == "--floor") return &options->floor_calls;
  if (argument == "--rounds") return &options->pump_rounds;
  if (argument == "--returns") return &options->return_calls;
  if (argument == "--scale") return &options->scale_calls;
  if (argument == "--flood") return &options->flood_calls;
  if (argument == "--idle") return &options->idle_calls;
  if (argument == "--probes") return &options->load_probes;
  if (argument == "--loads") return &options->load_rounds;
  return nullptr;
}

void make_quick(Options* options) {
  options->overhead_calls = 20;
  options->floor_calls = 100;
  options->pump_rounds = 2;
  options->return_calls = 10;
  options->scale_calls = 200;
  options->flood_calls = 2;
  options->idle_calls = 1;
  options->load_probes = 2;
  options->load_rounds = 50;
}

}  // namespace

bool parse_options(int argc, char** argv, Options* options) {
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    // The option names a count field, so its value is written straight into options.
    if (int* count = count_of(argument, options)) {
      // The pre-increment consumes the value argument. A count option with nothing after it fails.
      if (++i >= argc || !parse_count(argv[i], count)) return false;
    } else if (argument == "--sections") {
      if (++i >= argc) return false;
      options->sections = argv[i];
      // An empty LIST fails, as does any character other than 1 to 8. For example, "15" runs
      // sections 1 and 5 only.
      if (options->sections.empty() ||
          options->sections.find_first_not_of(kSectionNumbers) !=
              std::string::npos) {
        return false;
      }
    } else if (argument == "--progress") {
      options->progress = true;
    } else if (argument == "--quick") {
      make_quick(options);
    } else if (argument.rfind("--", 0) != 0) {
      options->csv_path = argument;
    } else {
      // Any other "--" option is unknown and fails the whole parse.
      return false;
    }
  }
  return true;
}

void print_usage() {
  std::fputs(
      "usage: hdwbench.exe [CSV_PATH] [--calls N] [--floor N] [--rounds N]\n"
      "                    [--returns N] [--scale N] [--flood N] [--idle N]\n"
      "                    [--probes N] [--loads N] [--quick]\n"
      "                    [--sections LIST] [--progress]\n"
      "  CSV_PATH    where the figures go (default hdwbench.csv)\n"
      "  --calls N   call-overhead calls of each kind (default 200)\n"
      "  --floor N   registry-floor calls of each kind (default 1000)\n"
      "  --rounds N  responsiveness rounds of each kind (default 40)\n"
      "  --returns N return-latency calls of each kind (default 100)\n"
      "  --scale N   consecutive calls of the scale section (default 2000)\n"
      "  --flood N   chatty-child calls of each kind (default 10)\n"
      "  --idle N    idle-wait calls of each kind, 5 s each (default 3)\n"
      "  --probes N  load-cost probe processes of each DLL (default 4)\n"
      "  --loads N   loads, and thread starts, in each probe (default 200)\n"
      "  --quick     small counts for a quick try\n"
      "  --sections LIST  only the sections numbered in LIST, e.g. 15\n"
      "  --progress  progress lines on the error output\n",
      stderr);
}

}  // namespace hdw::bench
