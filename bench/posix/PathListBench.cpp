// DisableDoubleStrings on concatenations of 1,000, 10,000 and 100,000 elements (installation
// directories, a quarter of them repeats of earlier ones, some only prefixes of others): each
// tenfold step may cost at most twelve times as much.
#include <cstdio>
#include <string>

#include <KT4INITENV.h>

#include "Ratios.h"

namespace {

VELUnicodeString Concatenation(int elements) {
  std::string list;
  char element[64];
  for (int i = 0; i < elements; ++i) {
    // Every fourth element repeats an earlier one; the others are new, and every tenth new one
    // extends the one before it, so that prefixes must not count as repeats.
    if (i % 4 == 3) {
      std::snprintf(element, sizeof element, "C:\\Kt4\\install%06d\\code\\bin", i / 2);
    } else if (i % 10 == 0 && i > 0) {
      std::snprintf(element, sizeof element, "C:\\Kt4\\install%06d\\code\\binx", i - 1);
    } else {
      std::snprintf(element, sizeof element, "C:\\Kt4\\install%06d\\code\\bin", i);
    }
    if (i) list.push_back(';');
    list += element;
  }
  return VELUnicodeString(list.c_str());
}

void BM_DisableDoubleStrings(benchmark::State& state) {
  const VELUnicodeString list = Concatenation(static_cast<int>(state.range(0)));
  VELUnicodeString result;
  for (auto _ : state) {
    DisableDoubleStrings(list, result);
    benchmark::DoNotOptimize(result.GetLengthInChar());
  }
  state.counters["kept"] = result.GetLengthInChar();
}

BENCHMARK(BM_DisableDoubleStrings)
    ->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  return kt4bench::RunWithRatios(
      argc, argv,
      {{"DisableDoubleStrings 10,000 / 1,000 elements", "BM_DisableDoubleStrings/10000/real_time",
        "BM_DisableDoubleStrings/1000/real_time", 12},
       {"DisableDoubleStrings 100,000 / 10,000 elements",
        "BM_DisableDoubleStrings/100000/real_time", "BM_DisableDoubleStrings/10000/real_time", 12}});
}
