// The registry descriptor file reader and parser on arbitrary file content.
//
// The input's first byte picks the installation paths the parser joins sub-paths to; the rest is
// the content of the descriptor file. Checked beside the sanitizers: the file reads as its first
// bytes up to the read limit, without a final line feed and up to the first zero byte; a file
// that gives no byte is refused; and the parsed table is consistent (its four lists as long as
// the count, each name once, the index finding each variable at its own position).
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include <KT4INITENV.h>

#include "DescriptorReader.h"
#include "PathList.h"
#include "FuzzSupport.h"

namespace {

const char* const kInstallPaths[] = {
    "C:\\A;D:\\B",
    "",
    "/opt/rootA/linux64",
    "x;;y;",
    ";",
    "C:\\Program Files\\MORVANE\\rootA\\win64;C:\\Program Files\\MORVANE\\rootB\\win64",
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  kt4fuzz::Sandbox();
  PrintMessages = 0;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const auto& sandbox = kt4fuzz::Sandbox();
  const VELUnicodeString installPaths(
      kInstallPaths[data[0] % (sizeof kInstallPaths / sizeof kInstallPaths[0])]);
  const std::string content(reinterpret_cast<const char*>(data) + 1, size - 1);
  const std::string file = sandbox.Work("FileTreeRegistryDescriptor");
  kt4fuzz::WriteFile(file, content);

  VELUnicodeString text;
  const int loaded = LoadDescriptorText(VELUnicodeString(file.c_str()), text);
  kt4fuzz::Check(loaded == (content.empty() ? 1 : 0), "an empty descriptor fails, any other reads");
  if (loaded == 0) {
    size_t length = content.size() < static_cast<size_t>(kDescriptorReadLimit)
                        ? content.size()
                        : static_cast<size_t>(kDescriptorReadLimit);
    if (length > 0 && content[length - 1] == '\n') --length;
    length = std::strlen(std::string(content, 0, length).c_str());
    // UTF-8 text as such; any other bytes in the Windows-1252 code page.
    const std::string_view bytes(content.data(), length);
    const VELUnicodeString expected = VELIsUtf8(bytes)
                                          ? VELUnicodeString(content.data(), static_cast<int>(length))
                                          : VELUnicodeString(VELWindows1252ToUtf16(bytes));
    kt4fuzz::Check(text == expected,
                   "the text is the file's first bytes up to the limit and the first zero byte");

    VariableTable table;
    const ConcatBuilder builder(installPaths.View());
    std::u16string pathList;
    const int parsed = ParseDescriptorText(text, VELUnicodeString(file.c_str()), table);
    kt4fuzz::Check(parsed == 0 || parsed == 1, "the parser gives 0 or 1");
    kt4fuzz::Check(table.Count >= 0 && table.Names.Size() == table.Count &&
                       table.Types.Size() == table.Count && table.Values.Size() == table.Count &&
                       table.Paths.Size() == table.Count,
                   "the four lists of the table are as long as its count");
    for (int i = 1; i <= table.Count; ++i) {
      kt4fuzz::Check(table.Find(table.Names[i].View()) == i,
                     "each variable is found at its own index, and each name is there once");
      const auto type = table.Types[i];
      kt4fuzz::Check(type == "FileTree" || type == "Reference Variables" ||
                         type == "Reference_Variables",
                     "only the known sections reach the table");
      if (table.Types.CodeOf(i) == SectionList::kFileTree) {
        PathListOf(builder, table.Paths[i].View(), pathList);
        kt4fuzz::Check(!installPaths.IsEmpty() || pathList.find_first_not_of(u';') ==
                                                      std::u16string::npos,
                       "without installation paths a path list holds no path");
      }
    }
  }
  sandbox.ClearLogs();
  return 0;
}
