// The variable writer: the registry entries of an environment below
// "Software\MORVANE\VELVariables\<environment>", one value per variable plus the environment's own
// entry, written together with the first variable of a creation.
#include <string>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "AdmReport.h"
#include "KT4INITENV.h"
#include "VariableWriter.h"

int MarkerPending = 1;

namespace {

AdmMessageVariables g_messages;

const char* const kVariablesKey = "Software\\MORVANE\\VELVariables\\";
constexpr std::u16string_view kFileTree = u"FileTree";
constexpr std::u16string_view kReferenceVariables = u"Reference Variables";
constexpr std::u16string_view kReferenceUnderscore = u"Reference_Variables";

}  // namespace

// Appends the UTF-8 form of text: its leading ASCII run as it is (tested and copied eight units
// at a time), the rest (from the first other unit, so no surrogate pair is split) through the
// core's conversion.
void AppendUtf8(std::string& out, std::u16string_view text) {
  const size_t n = text.size();
  const char16_t* r = text.data();
  const size_t start = out.size();
  out.resize(start + n);
  char* w = out.data() + start;
  size_t i = 0;
#if defined(__SSE2__)
  // Eight units whose bits above the lowest seven are all clear are ASCII: packed to bytes (no
  // unit is above 0xFF, so none saturates) and stored in one go.
  const __m128i high = _mm_set1_epi16(static_cast<short>(0xFF80));
  for (; i + 8 <= n; i += 8) {
    const __m128i units = _mm_loadu_si128(reinterpret_cast<const __m128i*>(r + i));
    if (_mm_movemask_epi8(_mm_cmpeq_epi16(_mm_and_si128(units, high), _mm_setzero_si128())) !=
        0xFFFF)
      break;
    _mm_storel_epi64(reinterpret_cast<__m128i*>(w + i), _mm_packus_epi16(units, units));
  }
#else
  for (; i + 8 <= n; i += 8) {
    unsigned bits = 0;
    for (size_t k = 0; k < 8; ++k) bits |= r[i + k];
    if (bits >= 0x80) break;
    for (size_t k = 0; k < 8; ++k) w[i + k] = static_cast<char>(r[i + k]);
  }
#endif
  for (; i < n && r[i] < 0x80; ++i) w[i] = static_cast<char>(r[i]);
  if (i < n) {
    out.resize(start + i);
    out += VELUtf16ToUtf8(text.substr(i));
  }
}

namespace {

// "Software\MORVANE\VELVariables\<environment>\<value name>", the one text the core takes. Built
// in a buffer kept for the next call (a creation makes one per variable), converted aside rather
// than through ConvertToChar, which would keep a narrow copy in every variable of the caller's
// table for as long as the table lives; the part up to the value name stays from the call before
// while the environment is the same. Valid until the next call on this thread.
const std::string& EntryName(const VELUnicodeString& envName, std::string_view valueName) {
  thread_local std::string name;
  thread_local std::u16string lastEnv;
  thread_local size_t prefix = 0;
  if (prefix == 0 || envName.View() != lastEnv) {
    name.assign(kVariablesKey);
    AppendUtf8(name, envName.View());
    name += '\\';
    prefix = name.size();
    lastEnv.assign(envName.View());
  }
  name.resize(prefix);
  name.append(valueName);
  return name;
}

void ReportArgumentNotSet() {
  g_messages.AdmMsgDefault = "Argument not properly set.";
  ReportAdmMessage(g_messages, "ErrMessage1.Text");
}

bool AdministratorScope(const VELUnicodeString& installOption) { return installOption == "yes"; }

const char* Store(bool administrator, const std::string& name, const char* data) {
  return administrator ? MVADMPutEnv(name.c_str(), data, nullptr) : MVPutEnv(name.c_str(), data);
}

// The UTF-8 of a text, in a buffer of the thread kept for the next call (see EntryName); slot
// tells the two texts of one call apart.
const std::string& Utf8Of(std::u16string_view text, int slot) {
  thread_local std::string buffers[2];
  std::string& out = buffers[slot];
  out.clear();
  AppendUtf8(out, text);
  return out;
}

}  // namespace

int VELWriteEnvInit(VELUnicodeString& envName, VELUnicodeString& installPaths,
                    VELUnicodeString& storageDir, VELUnicodeString& osDir,
                    VELUnicodeString& newOption, VELUnicodeString& installOption) {
  // A name the shared check refuses could address a key outside the environment's own.
  if (envName.IsEmpty() || !VELIsValidName(envName)) {
    ReportArgumentNotSet();
    return 1;
  }
  if (!osDir.IsEmpty()) VELMakeConcat(installPaths, osDir, installPaths);
  if (newOption.Compare(VELUnicodeString("no")) == 2) {
    // An existing environment counts in either scope, whatever scope this creation is for. A
    // store that cannot be read answers neither way: the creation must not go on as if the
    // environment were not there (it would replace it), so the preparation fails, with the
    // store's reason in VELRegistryLastError.
    const std::string entry = EntryName(envName, Utf8Of(envName.View(), 0));
    const char* value = nullptr;
    const int user = VELRegistryRead(VEL_HKEY_CURRENT_USER, entry.c_str(), &value);
    if (user == VEL_REGISTRY_FOUND) return 10;
    const int machine = VELRegistryRead(VEL_HKEY_LOCAL_MACHINE, entry.c_str(), &value);
    if (machine == VEL_REGISTRY_FOUND) return 10;
    if (user == VEL_REGISTRY_FAILED || machine == VEL_REGISTRY_FAILED) return 1;
  }
  return 0;
}

int VELWriteEnv(VELUnicodeString& envName, VELUnicodeString& installPaths,
                VELUnicodeString& variableName, VELUnicodeString& variableType,
                VELUnicodeString& variableValue, VELUnicodeString& variablePath,
                VELUnicodeString& installOption) {
  if (envName.IsEmpty() || variableName.IsEmpty() || installPaths.IsEmpty()) return 4;
  // The environment's name is a key of its own; a variable's is a value name inside that key.
  if (!VELIsValidName(envName) || !VELIsValidValueName(variableName)) return 4;
  return WriteCheckedVariable(envName, installPaths, variableName, variableType, variableValue,
                              variablePath, installOption);
}

int WriteCheckedVariable(VELUnicodeString& envName, VELUnicodeString& installPaths,
                         VELUnicodeString& variableName, VELUnicodeString& variableType,
                         VELUnicodeString& variableValue, VELUnicodeString& variablePath,
                         VELUnicodeString& installOption) {
  if (envName.IsEmpty() || variableName.IsEmpty() || installPaths.IsEmpty()) return 4;
  const std::u16string_view type = variableType.View();
  const bool pathVariable = type == kFileTree;
  // Both spellings of the reference section are stored alike, as the reader accepts both.
  const bool referenceVariable = type == kReferenceVariables || type == kReferenceUnderscore;
  if (!pathVariable && !referenceVariable) return 4;
  const std::string& name = Utf8Of(variableName.View(), 0);
  const std::string& data = Utf8Of(pathVariable ? variablePath.View() : variableValue.View(), 1);
  return WriteVariableUtf8(envName, installPaths, name, pathVariable, data, installOption);
}

int WriteVariableUtf8(const VELUnicodeString& envName, const VELUnicodeString& installPaths,
                      std::string_view name, bool path, std::string_view data,
                      const VELUnicodeString& installOption) {
  if (envName.IsEmpty() || name.empty() || installPaths.IsEmpty()) return 4;
  if (path && data.empty()) return 4;
  const bool administrator = AdministratorScope(installOption);
  if (MarkerPending) {
    MarkerPending = 0;
    // The environment's own entry, in texts of its own: name and data may be in the buffers of
    // Utf8Of and EntryName.
    const std::string envEntry = EntryName(envName, envName.ToUtf8());
    if (!Store(administrator, envEntry, installPaths.ToUtf8().c_str())) return 2;
  }
  return Store(administrator, EntryName(envName, name), data.data()) ? 0 : 1;
}

int VELWriteEnvEnd(VELUnicodeString& envPath) {
  if (envPath.IsEmpty()) {
    ReportArgumentNotSet();
    return 1;
  }
  return 0;
}
