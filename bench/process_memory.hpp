// A process's resident memory as the kernel counts it, for the benchmarks
// that report what a piece of work adds to it.
#pragma once

#include <cstddef>
#include <cstdlib>
#include <fstream>
#include <string>

namespace bench {

// A "<key>: <n> kB" line of /proc/<process>/status (VmRSS, VmHWM), in KiB;
// 0 when it is missing. "self" is this process.
inline std::size_t status_kib(const std::string& key, const std::string& process = "self") {
  std::ifstream status("/proc/" + process + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(key + ":", 0) == 0) return std::strtoull(line.c_str() + key.size() + 1, nullptr, 10);
  }
  return 0;
}

// Sets the resident high-water mark (VmHWM) back to the resident size now.
inline void reset_peak() { std::ofstream("/proc/self/clear_refs") << "5"; }

}  // namespace bench
