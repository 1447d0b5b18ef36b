// The environment-name analysis of the shortcut naming scheme (VELEnvName.h).
#include "VELEnvName.h"

#include "VELListValVELUnicodeString.h"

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
