// The registry's own answer to "which names are one without regard to case", for every UTF-16
// code unit: the ground truth of the core's case folding (core/src/CaseFoldTable.h), asked of the
// registry itself by the table's generator (GenerateCaseFoldTable.cpp) and checked against the
// table by a test of the Windows build.
//
// The registry compares names unit by unit, each unit taken without regard to case, so its
// classes of units tell all. Each unit c from 1 to 0xFFFF becomes the name of a value of a fresh
// key, in increasing order, with c as its data: a name the registry takes as one already there
// sets that value's data again, so the value named c ends up holding the largest unit of c's
// class. That unit is what c folds to.
#ifndef KT4_REGISTRY_CASE_CLASSES_H
#define KT4_REGISTRY_CASE_CLASSES_H

#include <windows.h>

#include <string>
#include <vector>

namespace kt4casefold {

// fold[c] for every unit c (fold[0] is 0), asked of a key made below HKEY_CURRENT_USER at
// keyPath and deleted again. false, with error set, when the registry did not answer.
inline bool RegistryFolds(const wchar_t* keyPath, std::vector<char16_t>& fold,
                          std::string& error) {
  fold.assign(0x10000, u'\0');
  ::RegDeleteTreeW(HKEY_CURRENT_USER, keyPath);
  HKEY key = nullptr;
  LONG rc = ::RegCreateKeyExW(HKEY_CURRENT_USER, keyPath, 0, nullptr, REG_OPTION_VOLATILE,
                              KEY_ALL_ACCESS, nullptr, &key, nullptr);
  if (rc != ERROR_SUCCESS) {
    error = "cannot create the key (" + std::to_string(rc) + ")";
    return false;
  }
  bool ok = true;
  for (DWORD c = 1; ok && c <= 0xFFFF; ++c) {
    const wchar_t name[2] = {static_cast<wchar_t>(c), L'\0'};
    rc = ::RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&c), sizeof c);
    if (rc != ERROR_SUCCESS) {
      error = "cannot set the value of unit " + std::to_string(c) + " (" + std::to_string(rc) + ")";
      ok = false;
    }
  }
  for (DWORD c = 1; ok && c <= 0xFFFF; ++c) {
    const wchar_t name[2] = {static_cast<wchar_t>(c), L'\0'};
    DWORD data = 0, size = sizeof data, type = 0;
    rc = ::RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(&data), &size);
    if (rc != ERROR_SUCCESS || type != REG_DWORD || data == 0 || data > 0xFFFF) {
      error = "cannot read the value of unit " + std::to_string(c) + " (" + std::to_string(rc) + ")";
      ok = false;
    } else {
      fold[c] = static_cast<char16_t>(data);
    }
  }
  ::RegCloseKey(key);
  ::RegDeleteTreeW(HKEY_CURRENT_USER, keyPath);
  return ok;
}

}  // namespace kt4casefold

#endif
