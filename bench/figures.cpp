/*
 * Reads the high-resolution counter and turns tick differences into milliseconds, summarizes a
 * series of times into count, min, median, p90, p99 and max, and builds both the printed tables
 * and the CSV rows. start_clocks must run first, because ticks_to_ms divides by the rate it
 * stores. Each Report method prints its line and hands the same figures to row, which keeps one
 * CSV line per figure until write_csv writes them under a header.
 */
#include "figures.h"

#include <algorithm>
#include <cstdio>
#include <fstream>

namespace hdw::bench {

namespace {

// Counts per second, set by start_clocks.
LONGLONG frequency = 0;
// Zero until start_clocks, so ticks_to_ms gives no finite result before it.
double ticks_per_ms = 0;
bool progress_shown = false;

std::string csv_field(const std::string& text) {
  // Quotes a field only when it holds a comma, a quote or a newline, and doubles each quote inside
  // it: a"b becomes "a""b".
  if (text.find_first_of(",\"\n") == std::string::npos) return text;
  std::string quoted = "\"";
  for (char c : text) {
    if (c == '"') quoted += '"';
    quoted += c;
  }
  return quoted + "\"";
}

// A figure as the tables show it: whole numbers without decimals.
std::string table_number(double value) {
  char text[64];
  if (std::isfinite(value) && value == std::floor(value) &&
      std::fabs(value) < 1e12) {
    // The four trailing spaces take the width of ".000", so whole numbers line up with
    // three-decimal ones in the right-aligned column.
    std::snprintf(text, sizeof text, "%.0f    ", value);
  } else {
    std::snprintf(text, sizeof text, "%.3f", value);
  }
  return text;
}

// The smallest of the sorted values that at least `share` of them do not
// exceed.
double nearest_rank(const std::vector<double>& sorted, double share) {
  const std::size_t rank = static_cast<std::size_t>(
      std::ceil(share * static_cast<double>(sorted.size())));
  // For 20 values, 0.99 gives ceil(19.8) = 20 and so sorted[19], the largest. The max keeps a zero
  // rank from indexing below the first value.
  return sorted[std::max<std::size_t>(rank, 1) - 1];
}

}  // namespace

void start_clocks() {
  LARGE_INTEGER counted;
  ::QueryPerformanceFrequency(&counted);
  frequency = counted.QuadPart;
  ticks_per_ms = static_cast<double>(frequency) / 1000.0;
}

LONGLONG counter_frequency() { return frequency; }

LONGLONG now_ticks() {
  LARGE_INTEGER count;
  ::QueryPerformanceCounter(&count);
  return count.QuadPart;
}

double ticks_to_ms(LONGLONG ticks) {
  return static_cast<double>(ticks) / ticks_per_ms;
}

ULONGLONG now_file_time() {
  FILETIME now;
  ::GetSystemTimePreciseAsFileTime(&now);
  // Joins the two halves into one count of 100-ns intervals.
  return (static_cast<ULONGLONG>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
}

void show_progress(bool on) { progress_shown = on; }

void progress(const char* section, int done, int total) {
  // Requiring total >= 10 keeps total / 10 nonzero. For 250 rounds, a line is printed every 25
  // rounds.
  if (!progress_shown || total < 10 || done % (total / 10) != 0) return;
  std::fprintf(stderr, "  [%s: %d of %d]\n", section, done, total);
}

Summary summarize(std::vector<double> values) {
  Summary summary;
  summary.count = values.size();
  // An empty series keeps its NaN figures; number turns them into empty CSV fields.
  if (values.empty()) return summary;
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  summary.min = values.front();
  summary.max = values.back();
  summary.median =
      n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2.0;
  summary.p90 = nearest_rank(values, 0.90);
  summary.p99 = nearest_rank(values, 0.99);
  return summary;
}

std::string number(double value) {
  // NaN, as from an empty series, becomes an empty field.
  if (std::isnan(value)) return "";
  char text[64];
  std::snprintf(text, sizeof text, "%.6g", value);
  return text;
}

std::string target_text(const char* comparison, double limit) {
  return std::string(comparison) + " " + number(limit);
}

void Report::heading(const std::string& title) {
  std::printf("\n%s\n", title.c_str());
  std::printf("  %-42s %6s %10s %10s %10s %10s  %s\n", "series", "n", "min",
              "median", "p99", "max", "unit");
}

Summary Report::series(const char* section, const std::string& name,
                       const char* unit, const std::vector<double>& values) {
  const Summary summary = summarize(values);
  // The table leaves p90 out, but the CSV rows below keep it.
  std::printf("  %-42s %6u %10.3f %10.3f %10.3f %10.3f  %s\n", name.c_str(),
              static_cast<unsigned>(summary.count), summary.min, summary.median,
              summary.p99, summary.max, unit);
  row(section, name, "count", static_cast<double>(summary.count), "");
  row(section, name, "min", summary.min, unit);
  row(section, name, "median", summary.median, unit);
  row(section, name, "p90", summary.p90, unit);
  row(section, name, "p99", summary.p99, unit);
  row(section, name, "max", summary.max, unit);
  return summary;
}

void Report::figure(const char* section, const std::string& name, double value,
                    const char* unit) {
  std::printf("  %-60s %12s %s\n", name.c_str(), table_number(value).c_str(),
              unit);
  row(section, name, "value", value, unit);
}

void Report::target(const char* section, const std::string& name, double value,
                    const char* unit, const std::string& target, bool met) {
  std::printf("  %-60s %12s %-5s target %-10s %s\n", name.c_str(),
              table_number(value).c_str(), unit, target.c_str(),
              met ? "met" : "not met");
  row(section, name, "value", value, unit, target, met ? "met" : "not met");
}

void Report::note(const std::string& text) {
  std::printf("  %s\n", text.c_str());
}

bool Report::write_csv(const std::string& path) const {
  // Binary mode writes each "\n" as is, without turning it into CRLF.
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  if (!file) return false;
  file << "section,item,statistic,value,unit,target,met\n";
  for (const std::string& line : rows_) file << line << "\n";
  // Reports a failed write as well as a failed open.
  return static_cast<bool>(file);
}

void Report::row(const char* section, const std::string& item,
                 const char* statistic, double value, const char* unit,
                 const std::string& target, const char* met) {
  // Section, item and target are quoted as needed; statistic, unit and met are written as given.
  rows_.push_back(csv_field(section) + "," + csv_field(item) + "," + statistic +
                  "," + number(value) + "," + unit + "," + csv_field(target) +
                  "," + met);
}

}  // namespace hdw::bench
