// The naming scheme of the shortcuts: the analysis of an environment name into product line,
// release label and display name. Shared by the creation and the removal of shortcuts.
#ifndef KT4INITENV_NAME_ANALYSIS_H
#define KT4INITENV_NAME_ANALYSIS_H

#include <KT4GROUP.h>

struct EnvNameParts {
  VELUnicodeString productLine;
  VELUnicodeString releaseLabel;
  VELUnicodeString displayName;
};

// A name of three "."-separated parts (PRDX.R21.SP3) carries its product line (PRDX), its release
// label (R21) and its display name ("PRDX R21"); any other name keeps the given product line, the
// release label "Q7R19" and itself as display name. The third part must be there; its value is
// not used.
EnvNameParts AnalyseEnvName(const VELUnicodeString& envName, const VELUnicodeString& productLine);

// Replaces every occurrence of oldText in text by newText, one occurrence at a time.
void ReplaceEvery(VELUnicodeString& text, const char* oldText, const char* newText);

#endif
