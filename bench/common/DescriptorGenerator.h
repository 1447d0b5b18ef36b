// Generated registry descriptors for the benchmarks: the shape of a large installation's file
// (path variables at several depths, reference variables, variables named in several entries),
// sized to the byte.
#ifndef KT4BENCH_DESCRIPTOR_GENERATOR_H
#define KT4BENCH_DESCRIPTOR_GENERATOR_H

#include <cstdio>
#include <string>
#include <vector>

namespace kt4bench {

struct DescriptorShape {
  // Exact size of the file; 0 leaves it as the entries make it.
  size_t bytes = 409600;
  int entries = 8000;
  int variables = 6000;  // distinct names; the other entries repeat one of them
};

// The shape of the creation and parsing benchmarks: the read limit of the reader, about 8,000
// entries of about 6,000 variables.
inline DescriptorShape FullDescriptor() { return DescriptorShape{}; }

// One entry per variable, nothing padded: for the scaling runs.
inline DescriptorShape Variables(int count) {
  DescriptorShape shape;
  shape.bytes = 0;
  shape.entries = count;
  shape.variables = count;
  return shape;
}

namespace detail {

// Sub-paths of the path variables, from the installation root itself down to four levels.
inline const std::vector<std::string>& SubPaths() {
  static const std::vector<std::string> paths = {
      "",
      "\\code",
      "\\code\\bin",
      "\\code\\lib",
      "\\code\\command",
      "\\code\\dictionary",
      "\\code\\productIC",
      "\\code\\plugins\\importers",
      "\\code\\plugins\\exporters",
      "\\code\\plugins\\exporters\\step",
      "\\code\\plugins\\exporters\\step\\ap214",
      "\\code\\plugins\\exporters\\step\\ap242",
      "\\code\\scripts\\python\\site-packages",
      "\\code\\scripts\\macros",
      "\\resources",
      "\\resources\\graphic",
      "\\resources\\graphic\\icons",
      "\\resources\\graphic\\icons\\normal",
      "\\resources\\msgcatalog",
      "\\resources\\samples\\parts",
      "\\reffiles\\templates",
      "\\reffiles\\standards\\iso",
      "\\docs\\online\\english",
      "\\startup\\materials\\library",
  };
  return paths;
}

inline std::string Number(int i, int width) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%0*d", width, i);
  return buffer;
}

}  // namespace detail

// The descriptor text: entries "\<section>[\<sub-path>]\<name>="<value>"" each ending with a line
// feed. Every fourth variable is a reference variable with a value, the others path variables;
// the repeated entries are spread over the file and name a variable first seen earlier (a path
// variable again with another sub-path, a reference variable with another value). Padding, when
// bytes is set, lengthens the values of the reference entries, the last entry taking what is
// left, so that the file has exactly that size.
inline std::string GenerateDescriptor(const DescriptorShape& shape) {
  struct Entry {
    int variable;
    bool reference;
    std::string head;   // everything up to the value
    std::string value;  // without the padding
  };
  const auto& subPaths = detail::SubPaths();
  const int repeats = shape.entries - shape.variables;
  std::vector<Entry> entries;
  entries.reserve(static_cast<size_t>(shape.entries));
  int declared = 0, repeated = 0;
  for (int e = 0; e < shape.entries; ++e) {
    // Repeats are spread evenly among the new variables.
    const bool repeat = declared > 0 && repeated < repeats &&
                        static_cast<long long>(repeated) * shape.entries <
                            static_cast<long long>(e) * repeats;
    const int variable = repeat ? static_cast<int>((static_cast<long long>(e) * 7919) % declared)
                                : declared++;
    if (repeat) ++repeated;
    const bool reference = variable % 4 == 3;
    Entry entry{variable, reference, {}, {}};
    const std::string name = "VEL_V" + detail::Number(variable, 6);
    if (reference) {
      entry.head = "\\Reference Variables\\" + name + "=\"";
      entry.value = repeat ? "option" + detail::Number(e, 5) : "C:\\Data\\" + name;
    } else {
      const std::string& sub = subPaths[static_cast<size_t>(e) % subPaths.size()];
      entry.head = "\\FileTree" + sub + "\\" + name + "_PATH=\"";
    }
    entries.push_back(std::move(entry));
  }

  size_t base = 0;
  for (const Entry& e : entries) base += e.head.size() + e.value.size() + 2;  // closing quote, LF
  size_t padding = shape.bytes > base ? shape.bytes - base : 0;
  std::vector<size_t> pads(entries.size(), 0);
  if (padding > 0) {
    std::vector<size_t> references;
    for (size_t i = 0; i < entries.size(); ++i)
      if (entries[i].reference) references.push_back(i);
    if (references.empty() || references.back() != entries.size() - 1) {
      // The last entry takes what is left: make it a reference entry of its own.
      entries.back().reference = true;
      entries.back().head = "\\Reference Variables\\VEL_PADDING=\"";
      base = 0;
      for (const Entry& e : entries) base += e.head.size() + e.value.size() + 2;
      padding = shape.bytes > base ? shape.bytes - base : 0;
      references.push_back(entries.size() - 1);
    }
    const size_t each = padding / references.size();
    for (size_t i : references) pads[i] = each;
    pads[references.back()] += padding - each * references.size();
  }

  std::string text;
  text.reserve(shape.bytes ? shape.bytes : base);
  for (size_t i = 0; i < entries.size(); ++i) {
    text += entries[i].head;
    text += entries[i].value;
    if (pads[i]) {
      // Readable padding: a path-like tail.
      static const char kTail[] = "\\settings\\area";
      for (size_t k = 0; k < pads[i]; ++k) text.push_back(kTail[k % (sizeof kTail - 1)]);
    }
    text += "\"\n";
  }
  return text;
}

}  // namespace kt4bench

#endif
