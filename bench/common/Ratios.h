// The closing lines of a benchmark program: each measured case against its baseline (or a larger
// case against a smaller one), as the ratio of their real times, with the goal beside it. The
// console output of Google Benchmark is kept as it is; the ratios follow it.
//
// A program of whole processes runs its benchmarks in rounds instead (RunInRounds): every
// benchmark once a round, one after the other, round after round, so that a busy moment of the
// machine falls on one run of each side rather than on all runs of one; its figures are the
// medians over the rounds.
#ifndef KT4BENCH_RATIOS_H
#define KT4BENCH_RATIOS_H

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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

// Prints the ratios of the times (real time, by full benchmark name) under a heading that says
// what the times are; the number of goals missed (a ratio that could not be formed counts).
inline int PrintRatiosOf(const std::map<std::string, double>& times,
                         const std::vector<Ratio>& ratios, const char* what) {
  std::printf("\nRatios (%s; %u cores):\n", what, std::thread::hardware_concurrency());
  int missed = 0;
  for (const Ratio& r : ratios) {
    auto m = times.find(r.measured);
    auto b = times.find(r.baseline);
    if (m == times.end() || b == times.end() || b->second <= 0) {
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

  int PrintRatios(const std::vector<Ratio>& ratios) const {
    return PrintRatiosOf(times_, ratios, "real time");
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

// Collects the real time of every run of every round, and the first failure of each benchmark;
// prints nothing while the rounds run.
class RoundReporter : public benchmark::BenchmarkReporter {
 public:
  bool ReportContext(const Context&) override { return true; }

  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      const std::string name = run.run_name.str();
      Series& s = series_[name];
      if (s.times.empty() && s.error.empty() && !s.listed) {
        s.listed = true;
        order_.push_back(name);
      }
      s.unit = run.time_unit;
      if (run.error_occurred) {
        if (s.error.empty()) {
          s.error = run.error_message.empty() ? "failed" : run.error_message;
          std::fprintf(stderr, "%s: %s\n", name.c_str(), s.error.c_str());
        }
      } else if (run.run_type == Run::RT_Iteration) {
        s.times.push_back(run.GetAdjustedRealTime());
      }
    }
  }

  // Prints every benchmark's median, lowest and highest time over the rounds, and gives the
  // medians. A benchmark that failed in any round has no median: its figures would be of the
  // rounds it survived.
  std::map<std::string, double> PrintMedians(int rounds) const {
    std::map<std::string, double> medians;
    std::printf("Medians over %d rounds (real time, every benchmark once a round, in turn):\n",
                rounds);
    for (const std::string& name : order_) {
      const Series& s = series_.at(name);
      if (!s.error.empty() || s.times.empty()) {
        std::printf("  %-50s failed: %s\n", name.c_str(),
                    s.error.empty() ? "no time" : s.error.c_str());
        continue;
      }
      std::vector<double> v = s.times;
      std::sort(v.begin(), v.end());
      const size_t n = v.size();
      const double median = n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
      medians[name] = median;
      const char* unit = benchmark::GetTimeUnitString(s.unit);
      std::printf("  %-50s median %9.3f %s  (min %.3f, max %.3f, %zu runs)\n", name.c_str(),
                  median, unit, v.front(), v.back(), n);
    }
    std::fflush(stdout);
    return medians;
  }

 private:
  struct Series {
    std::vector<double> times;
    std::string error;
    benchmark::TimeUnit unit = benchmark::kMillisecond;
    bool listed = false;
  };
  std::map<std::string, Series> series_;
  std::vector<std::string> order_;
};

// The main function of a program of whole processes: "--rounds=N" (default rounds) rounds, each
// running every benchmark the filter selects once, in the order they are registered (register
// each with Iterations(1): one run is one process). Google Benchmark's other options apply to
// every round. The exit code is 0 whether goals are met or not.
inline int RunInRounds(int argc, char** argv, const std::vector<Ratio>& ratios, int rounds) {
  std::vector<char*> args;
  for (int i = 0; i < argc; ++i) {
    if (i > 0 && std::strncmp(argv[i], "--rounds=", 9) == 0) {
      rounds = std::max(1, std::atoi(argv[i] + 9));
    } else {
      args.push_back(argv[i]);
    }
  }
  int count = static_cast<int>(args.size());
  args.push_back(nullptr);
  benchmark::Initialize(&count, args.data());
  if (benchmark::ReportUnrecognizedArguments(count, args.data())) return 1;
  RoundReporter reporter;
  for (int r = 0; r < rounds; ++r) benchmark::RunSpecifiedBenchmarks(&reporter);
  PrintRatiosOf(reporter.PrintMedians(rounds), ratios, "medians over the rounds");
  benchmark::Shutdown();
  return 0;
}

}  // namespace kt4bench

#endif
