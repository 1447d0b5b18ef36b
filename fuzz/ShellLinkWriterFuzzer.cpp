// The shell-link writer and reader together: a link made from arbitrary texts with the core's
// shell-link object (the POSIX writer of the Shell Link binary format), saved, and read back.
//
// Input: four texts in UTF-16 (target, arguments, icon location, description), each a 16-bit
// little-endian length and that many code units, then the icon index and the show command (32
// bits each). Checked: the save succeeds and the reader gives back every text, the icon index
// and the show command as given.
#include <cstddef>
#include <cstdint>
#include <string>

#include <KT4GROUP.h>

#include "FuzzSupport.h"

namespace {

// The input, read from the front; what is missing reads as zero.
class Input {
 public:
  Input(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  uint16_t U16() {
    const uint16_t low = Byte();
    return static_cast<uint16_t>(low | (Byte() << 8));
  }
  uint32_t U32() { return U16() | (static_cast<uint32_t>(U16()) << 16); }
  // A zero-terminated UTF-16 text (the shell-link calls take such texts, so it ends at the
  // first zero).
  std::u16string Text() {
    const size_t length = U16() % 1024;
    std::u16string text;
    for (size_t i = 0; i < length && at_ < size_; ++i) {
      const auto c = static_cast<char16_t>(U16());
      if (c == 0) break;
      text.push_back(c);
    }
    return text;
  }

 private:
  uint8_t Byte() { return at_ < size_ ? data_[at_++] : 0; }
  const uint8_t* data_;
  size_t size_;
  size_t at_ = 0;
};

const VELUnicodeChar* Units(const std::u16string& s) {
  return reinterpret_cast<const VELUnicodeChar*>(s.c_str());
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  kt4fuzz::Sandbox();
  VELCoInitialize(nullptr);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto& sandbox = kt4fuzz::Sandbox();
  Input in(data, size);
  const std::u16string target = in.Text();
  const std::u16string arguments = in.Text();
  const std::u16string icon = in.Text();
  const std::u16string description = in.Text();
  const int iconIndex = static_cast<int>(in.U32());
  const int showCommand = static_cast<int>(in.U32());

  IVELShellLink* link = nullptr;
  kt4fuzz::Check(VELCoCreateShellLink(&link) >= 0 && link, "a shell-link object is made");
  // A target longer than a link holds is refused whole, as the shell's object refuses it: the
  // link then keeps no target.
  const bool fits = target.size() <= VEL_MAX_LINK_TARGET;
  kt4fuzz::Check((link->SetPath(Units(target)) >= 0) == fits, "a target is refused only past the limit");
  link->SetArguments(Units(arguments));
  link->SetIconLocation(Units(icon), iconIndex);
  link->SetDescription(Units(description));
  link->SetShowCmd(showCommand);
  IVELPersistFile* persist = nullptr;
  kt4fuzz::Check(link->QueryPersistFile(&persist) >= 0 && persist, "the link can be saved");
  const std::string file = sandbox.Work("written.lnk");
  const VELUnicodeString path(file.c_str());
  kt4fuzz::Check(persist->Save(path.ConvertToUCChar(), 1) >= 0, "the link is saved");
  persist->Release();
  link->Release();

  VELShellLinkInfo info;
  kt4fuzz::Check(VELReadShellLink(file.c_str(), info) == 0, "a saved link reads back");
  kt4fuzz::Check(info.localBasePath.Text() == (fits ? target : std::u16string()),
                 "the target reads back");
  kt4fuzz::Check(info.arguments.Text() == arguments, "the arguments read back");
  kt4fuzz::Check(info.iconLocation.Text() == icon, "the icon location reads back");
  kt4fuzz::Check(info.name.Text() == description, "the description reads back");
  kt4fuzz::Check(info.iconIndex == iconIndex, "the icon index reads back");
  kt4fuzz::Check(info.showCommand == showCommand, "the show command reads back");
  return 0;
}
