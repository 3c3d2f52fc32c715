// The benchmark's sections, one file each. Every section runs its calls,
// prints its table and adds its figures to the report.
#pragma once

#include "figures.h"
#include "options.h"

namespace hdw::bench {

// 1. The same child through the module and through bare inline code.
void measure_overhead(const Options& options, Report& report);
// 2. Calls that end at the registry message, against the bare minimum.
void measure_floor(const Options& options, Report& report);
// 3. Message latency during the wait, against a polling and a waiting peer.
void measure_responsiveness(const Options& options, Report& report);
// 4. From the child's last write to the call's return.
void measure_return_latency(const Options& options, Report& report);
// 5. Many calls in a row: speed, handles and memory.
void measure_scale(const Options& options, Report& report);
// 6. A child that writes far more than the pipe holds, through the module
// and through its copy at Windows' timer tick.
void measure_chatty_child(const Options& options, Report& report);
// 7. The host's processor time while a call waits on a silent child.
void measure_idle_cpu(const Options& options, Report& report);
// 8. Loading the module, and thread starts with it loaded, against a
// minimal DLL.
void measure_load_cost(const Options& options, Report& report);

}  // namespace hdw::bench
