// The data sets the benchmarks serve from the device simulator: its sample data, and a copy whose
// interface reply has the size of a real router's (many ports, each with its full detail).
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "utils/error.h"

namespace kyt::bench {

struct DataSet {
  std::string dir;                    // what the simulator's --data takes
  std::vector<std::string> requests;  // every request text the data set answers, in index order
  size_t interface_reply_bytes = 0;
};

Result<DataSet> SampleData(const std::string& sample_dir);
// Copies the sample data into `into` (made fresh) and writes an interface reply of `ports`
// physical interfaces, each with a logical unit, counters and addresses.
Result<DataSet> RealSizeData(const std::string& sample_dir, const std::string& into, int ports);

}  // namespace kyt::bench
