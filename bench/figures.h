// Timing, statistics and the report of the benchmark: the clocks every
// section reads, the order in which compared kinds take turns, the summary
// of a series, and the tables and CSV rows every figure goes to.
#pragma once

#include <windows.h>

#include <cmath>
#include <cstddef>
#include <string>
#include <vector>

namespace hdw::bench {

// ---------------------------------------------------------------- clocks

// Reads the counter's frequency; call once before any other clock.
void start_clocks();
LONGLONG counter_frequency();
LONGLONG now_ticks();
double ticks_to_ms(LONGLONG ticks);
ULONGLONG now_file_time();

template <typename Call>
double time_ms(Call call) {
  const LONGLONG start = now_ticks();
  call();
  return ticks_to_ms(now_ticks() - start);
}

// A line on the error output every tenth of a long loop, once switched on.
void show_progress(bool on);
void progress(const char* section, int done, int total);

// Runs `rounds` rounds of two compared kinds, A B in one round and B A in
// the next (A B B A A B ...). Under Wine the end of one launch (the child's
// console host going away) overlaps the next measurement; with a fixed
// order (A B A B) that cost always falls on the same kind, and the ratio of
// the same build moved between 0.96 and 1.11 from run to run. Taking turns
// charges it to both kinds alike.
template <typename A, typename B>
void interleave(const char* section, int rounds, A a, B b) {
  for (int i = 0; i < rounds; ++i) {
    if (i % 2 == 0) {
      a();
      b();
    } else {
      b();
      a();
    }
    progress(section, i + 1, rounds);
  }
}

// ------------------------------------------------------------ statistics

struct Summary {
  std::size_t count = 0;
  double min = NAN;
  double median = NAN;
  double p90 = NAN;
  double p99 = NAN;
  double max = NAN;
};

Summary summarize(std::vector<double> values);

// ---------------------------------------------------------------- report

// A number as the CSV file holds it; empty for no value.
std::string number(double value);
// "<= 1.05" and the like.
std::string target_text(const char* comparison, double limit);

// Prints the tables and keeps every figure for the CSV file, one figure a
// row: section, item, statistic, value, unit, target, met.
class Report {
 public:
  void heading(const std::string& title);
  Summary series(const char* section, const std::string& name, const char* unit,
                 const std::vector<double>& values);
  void figure(const char* section, const std::string& name, double value,
              const char* unit);
  void target(const char* section, const std::string& name, double value,
              const char* unit, const std::string& target, bool met);
  void note(const std::string& text);
  bool write_csv(const std::string& path) const;

 private:
  void row(const char* section, const std::string& item, const char* statistic,
           double value, const char* unit, const std::string& target = "",
           const char* met = "");

  std::vector<std::string> rows_;
};

}  // namespace hdw::bench
