// The replacement of texts in the shortcut naming scheme.
#include "NameAnalysis.h"

void ReplaceEvery(VELUnicodeString& text, const char* oldText, const char* newText) {
  const VELUnicodeString from(oldText), to(newText);
  // The replacement must not contain the text it replaces, or this would never end.
  if (from.IsEmpty() || to.SearchSubString(from, 0, 1) >= 0) return;
  while (text.ReplaceSubString(from, to) != -1) {
  }
}
