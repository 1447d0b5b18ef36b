// The closing lines of a benchmark program: each measured case against its baseline (or a larger
// case against a smaller one), as the ratio of their real times, with the goal beside it. The
// console output of Google Benchmark is kept as it is; the ratios follow it.
#ifndef KT4BENCH_RATIOS_H
#define KT4BENCH_RATIOS_H

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace kt4bench {

struct Ratio {
  std::string label;
  std::string measured;  // full benchmark names, as the console shows them
  std::string baseline;
  double goal;           // at most this much; 0 for none
};

// Remembers the real time of every run (the median when repetitions are asked for) while the
// console reporter prints as usual.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.error_occurred) continue;
      const std::string name = run.run_name.str();
      if (run.run_type == Run::RT_Iteration) {
        if (!medians_.count(name)) times_[name] = run.GetAdjustedRealTime();
      } else if (run.aggregate_name == "median") {
        medians_[name] = true;
        times_[name] = run.GetAdjustedRealTime();
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }

  // Prints the ratios; the number of goals missed (a ratio that could not be formed counts).
  int PrintRatios(const std::vector<Ratio>& ratios) const {
    std::printf("\nRatios (real time; %u cores):\n", std::thread::hardware_concurrency());
    int missed = 0;
    for (const Ratio& r : ratios) {
      auto m = times_.find(r.measured);
      auto b = times_.find(r.baseline);
      if (m == times_.end() || b == times_.end() || b->second <= 0) {
        std::printf("  %-58s not measured\n", r.label.c_str());
        ++missed;
        continue;
      }
      const double ratio = m->second / b->second;
      const bool met = r.goal <= 0 || ratio <= r.goal;
      if (!met) ++missed;
      if (r.goal > 0)
        std::printf("  %-58s %8.2f  (goal <= %.1f: %s)\n", r.label.c_str(), ratio, r.goal,
                    met ? "met" : "NOT MET");
      else
        std::printf("  %-58s %8.2f\n", r.label.c_str(), ratio);
    }
    std::fflush(stdout);
    return missed;
  }

 private:
  std::map<std::string, double> times_;
  std::map<std::string, bool> medians_;
};

// The main function of a benchmark program with ratios. A benchmark filter that leaves out one
// side of a ratio shows it as not measured. The exit code is 0 whether goals are met or not: the
// figures are the result.
inline int RunWithRatios(int argc, char** argv, const std::vector<Ratio>& ratios) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintRatios(ratios);
  benchmark::Shutdown();
  return 0;
}

}  // namespace kt4bench

#endif
