#include "LnkInfo.h"

#include <chrono>
#include <thread>

#include "TestSupport.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace kt4test {

namespace {

void ParseFields(LnkInfoReport& report) {
  size_t start = 0;
  const std::string& out = report.output;
  while (start < out.size()) {
    size_t end = out.find('\n', start);
    if (end == std::string::npos) end = out.size();
    std::string line = out.substr(start, end - start);
    start = end + 1;
    const size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string label = line.substr(0, colon);
    const size_t first = label.find_first_not_of(" \t");
    const size_t last = label.find_last_not_of(" \t");
    if (first == std::string::npos) continue;
    label = label.substr(first, last - first + 1);
    // lnkinfo writes ": " before the value; whatever follows is the value, blanks included.
    std::string value = line.substr(colon + 1);
    if (!value.empty() && value[0] == ' ') value.erase(0, 1);
    report.fields.emplace(label, value);
  }
}

#ifdef _WIN32
std::string ShellQuoted(const std::string& text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'') out += "'\\''";
    else out += c;
  }
  return out + "'";
}
#endif

}  // namespace

#ifdef _WIN32
std::string UnixPath(const std::string& windowsPath) {
  using Convert = char*(CDECL*)(LPCWSTR);
  auto convert = reinterpret_cast<Convert>(reinterpret_cast<void*>(
      GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
  if (!convert) return std::string();
  VELUnicodeString wide(windowsPath.c_str());
  char* unix = convert(reinterpret_cast<const wchar_t*>(wide.ConvertToUCChar()));
  if (!unix) return std::string();
  std::string result = unix;
  HeapFree(GetProcessHeap(), 0, unix);
  return result;
}
#else
std::string UnixPath(const std::string& path) { return path; }
#endif

LnkInfoReport RunLnkInfo(const std::string& linkFile) {
  LnkInfoReport report;
#ifdef _WIN32
  TempDir work;
  const std::string outFile = work / "lnkinfo.out";
  const std::string statusFile = work / "lnkinfo.status";
  const std::string unixLink = UnixPath(linkFile), unixOut = UnixPath(outFile),
                    unixStatus = UnixPath(statusFile);
  if (unixLink.empty() || unixOut.empty() || unixStatus.empty()) return report;
  // The status file appears (by rename) only once lnkinfo has finished.
  // lnkinfo reads the code-page strings in the code page Wine wrote them in.
  std::string codePage;
  const UINT acp = GetACP();
  if (acp == 874 || acp == 932 || acp == 936 || acp == 949 || acp == 950 ||
      (acp >= 1250 && acp <= 1258))
    codePage = "-c windows-" + std::to_string(acp) + " ";
  const std::string script = "/usr/bin/lnkinfo " + codePage + ShellQuoted(unixLink) + " > " +
                             ShellQuoted(unixOut) + " 2>&1; echo $? > " +
                             ShellQuoted(unixStatus + ".tmp") + " && mv " +
                             ShellQuoted(unixStatus + ".tmp") + " " + ShellQuoted(unixStatus);
  VELUnicodeString line("/bin/sh -c ");
  line.Append(VELQuoteArgument(VELUnicodeString(script.c_str()), 1));
  std::u16string command(line.View());
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(nullptr, reinterpret_cast<wchar_t*>(command.data()), nullptr, nullptr, FALSE,
                      0, nullptr, nullptr, &si, &pi))
    return report;
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  for (int waited = 0; waited < 600 && !Exists(statusFile); ++waited)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  if (!Exists(statusFile)) return report;
  report.status = std::atoi(ReadFile(statusFile).c_str());
  report.output = ReadFile(outFile);
  report.ran = true;
#else
  report.status = Run("/usr/bin/lnkinfo", {linkFile}, &report.output);
  report.ran = report.status >= 0 && report.status != 127;
#endif
  ParseFields(report);
  return report;
}

bool UnderWine() {
#ifdef _WIN32
  return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
#else
  return false;
#endif
}

std::string ShellLinkTarget(const std::string& path) {
#ifdef _WIN32
  std::string native = path;
  for (char& c : native)
    if (c == '/') c = '\\';
  if (!UnderWine()) return native;
  const VELUnicodeString wide(native.c_str());
  const wchar_t* text = reinterpret_cast<const wchar_t*>(wide.ConvertToUCChar());
  const int bytes = WideCharToMultiByte(CP_ACP, 0, text, -1, nullptr, 0, nullptr, nullptr);
  if (bytes <= 0) return native;
  std::string ansi(static_cast<size_t>(bytes), '\0');
  WideCharToMultiByte(CP_ACP, 0, text, -1, ansi.data(), bytes, nullptr, nullptr);
  const int chars = MultiByteToWideChar(CP_ACP, 0, ansi.c_str(), -1, nullptr, 0);
  if (chars <= 0) return native;
  std::u16string back(static_cast<size_t>(chars), u'\0');
  MultiByteToWideChar(CP_ACP, 0, ansi.c_str(), -1, reinterpret_cast<wchar_t*>(back.data()), chars);
  back.resize(static_cast<size_t>(chars - 1));
  return VELUnicodeString(back).ConvertToChar();
#else
  return path;
#endif
}

std::string LnkInfoText(const std::string& text) {
#ifdef _WIN32
  if (!UnderWine() || GetACP() != CP_UTF8 || text.empty()) return text;
  const int chars = MultiByteToWideChar(1252, 0, text.data(), static_cast<int>(text.size()),
                                        nullptr, 0);
  if (chars <= 0) return text;
  std::u16string wide(static_cast<size_t>(chars), u'\0');
  MultiByteToWideChar(1252, 0, text.data(), static_cast<int>(text.size()),
                      reinterpret_cast<wchar_t*>(wide.data()), chars);
  return VELUtf16ToUtf8(wide);
#else
  return text;
#endif
}

}  // namespace kt4test
