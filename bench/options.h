// The benchmark's command line.
#pragma once

#include <string>

namespace hdw::bench {

struct Options {
  std::string csv_path = "hdwbench.csv";
  int overhead_calls = 200;
  int floor_calls = 1000;
  int pump_rounds = 40;
  int return_calls = 100;
  int scale_calls = 2000;
  int flood_calls = 10;
  int idle_calls = 3;
  int load_probes = 4;  // probe processes of each DLL
  int load_rounds = 200;
  std::string sections = "12345678";  // which sections run, by number
  bool progress = false;              // progress lines on the error output

  bool wants(char section) const {
    return sections.find(section) != std::string::npos;
  }
};

// False when the arguments are not understood.
bool parse_options(int argc, char** argv, Options* options);
void print_usage();

}  // namespace hdw::bench
