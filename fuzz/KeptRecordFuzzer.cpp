// The compact text of a kept record (a manifest's changes, VELChangeRecord::FromKeptText) on
// arbitrary content: it comes from a store that anyone who may write the scope may change.
//
// Checked beside the sanitizers: a text that is refused appends nothing; a text that is taken
// gives a record whose kept text is taken again, as the same changes, and is then written out
// unchanged (the first writing may differ from the input: a key line written once for a run of
// values, failed changes left out, texts that are not UTF-8 made U+FFFD).
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <KT4GROUP.h>

#include "FuzzSupport.h"

namespace {

std::string KeptText(const VELChangeRecord& record) {
  std::string text;
  record.ForEachKeptLine(
      [](void* to, const char* piece, size_t size) {
        static_cast<std::string*>(to)->append(piece, size);
      },
      &text);
  return text;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  kt4fuzz::Sandbox();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  VELChangeRecord record;
  if (VELChangeRecord::FromKeptText(input, record) != 0) {
    kt4fuzz::Check(record.Changes().empty(), "a refused text appends no change");
    return 0;
  }
  const std::string first = KeptText(record);
  VELChangeRecord again;
  kt4fuzz::Check(VELChangeRecord::FromKeptText(first, again) == 0,
                 "the kept text of a record is taken again");
  size_t made = 0;
  for (const VELChange& c : record.Changes()) made += c.failed ? 0 : 1;
  kt4fuzz::Check(again.Changes().size() == made, "the kept text keeps every change made");
  kt4fuzz::Check(KeptText(again) == first, "the kept text is written out unchanged");
  return 0;
}
