// Parsing of the full descriptor (409,600 bytes, about 8,000 entries of about 6,000 variables):
// ParseDescriptorText, with the path lists built from its table, against the least that any parser must do, splitting the same text into
// its entries (key, section, name, value) with string views and no allocation. Goal: at most 5
// times as long.
#include <string>
#include <string_view>

#include <KT4GROUP.h>

#include "DescriptorGenerator.h"
#include "DescriptorReader.h"
#include "PathList.h"
#include "Ratios.h"

namespace {

const VELUnicodeString& DescriptorText() {
  static const VELUnicodeString text = [] {
    std::string bytes = kt4bench::GenerateDescriptor(kt4bench::FullDescriptor());
    if (!bytes.empty() && bytes.back() == '\n') bytes.pop_back();  // as the reader drops it
    return VELUnicodeString(bytes.c_str());
  }();
  return text;
}

void BM_ParseDescriptorText(benchmark::State& state) {
  const VELUnicodeString& text = DescriptorText();
  const VELUnicodeString paths("/opt/kt4/rootA;/opt/kt4/rootB"), file("/opt/kt4/descriptor");
  VariableTable table;
  const ConcatBuilder builder(paths.View());
  std::u16string pathList;
  for (auto _ : state) {
    if (ParseDescriptorText(text, file, table) != 0) {
      state.SkipWithError("the descriptor did not parse");
      break;
    }
    // The path lists too, which a creation builds from the table as it writes each variable:
    // the work of the reader as a whole, whichever step does it.
    size_t chars = 0;
    for (int i = 1; i <= table.Count; ++i) {
      if (table.Types.CodeOf(i) != SectionList::kFileTree) continue;
      PathListOf(builder, table.Paths[i].View(), pathList);
      chars += pathList.size();
    }
    benchmark::DoNotOptimize(chars);
    benchmark::DoNotOptimize(table.Count);
  }
  state.counters["variables"] = table.Count;
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * text.GetLengthInChar() * 2);
}

// The entries of the text as views: key, section, name and value of each, nothing kept.
void BM_SplitEntries(benchmark::State& state) {
  const std::u16string_view all = DescriptorText().View();
  constexpr size_t npos = std::u16string_view::npos;
  size_t entries = 0;
  for (auto _ : state) {
    size_t p = 0, sum = 0;
    entries = 0;
    for (;;) {
      const size_t equal = all.find(u'=', p);
      if (equal == npos) break;
      const size_t open = all.find(u'"', equal);
      if (open == npos) break;
      const size_t close = all.find(u'"', open + 1);
      if (close == npos) break;
      const std::u16string_view key = all.substr(p, equal - p);
      const std::u16string_view value = all.substr(open + 1, close - open - 1);
      const size_t sectionEnd = key.find(u'\\', 1);
      const size_t last = key.rfind(u'\\');
      const std::u16string_view section = key.substr(1, sectionEnd - 1);
      const std::u16string_view name = key.substr(last + 1);
      sum += section.size() + name.size() + value.size();
      ++entries;
      p = close + 1;
      while (p < all.size() && p <= close + 2 && (all[p] == u'\n' || all[p] == u'\r')) ++p;
    }
    benchmark::DoNotOptimize(sum);
  }
  state.counters["entries"] = static_cast<double>(entries);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * all.size() * 2);
}

BENCHMARK(BM_ParseDescriptorText)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_SplitEntries)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  return kt4bench::RunWithRatios(
      argc, argv,
      {{"ParseDescriptorText / splitting into views", "BM_ParseDescriptorText/real_time",
        "BM_SplitEntries/real_time", 5}});
}
