// The environment-name analysis of the shortcut naming scheme.
#include "NameAnalysis.h"

EnvNameParts AnalyseEnvName(const VELUnicodeString& envName, const VELUnicodeString& productLine) {
  VELToken token(envName);
  const VELUnicodeString first = token.GetNextToken(".");
  const VELUnicodeString second = token.GetNextToken(".");
  const VELUnicodeString third = token.GetNextToken(".");
  EnvNameParts parts;
  if (first.GetLengthInChar() < envName.GetLengthInChar() && !second.IsEmpty() &&
      !third.IsEmpty()) {
    parts.productLine = first;
    parts.releaseLabel = second;
    parts.displayName = first;
    parts.displayName.Append(" ");
    parts.displayName.Append(second);
  } else {
    parts.productLine = productLine;
    parts.releaseLabel = "Q7R19";
    parts.displayName = envName;
  }
  return parts;
}

void ReplaceEvery(VELUnicodeString& text, const char* oldText, const char* newText) {
  const VELUnicodeString from(oldText), to(newText);
  // The replacement must not contain the text it replaces, or this would never end.
  if (from.IsEmpty() || to.SearchSubString(from, 0, 1) >= 0) return;
  while (text.ReplaceSubString(from, to) != -1) {
  }
}
