// The naming scheme of an environment's shortcuts: what an environment name says of its product
// line, release label and display name. The library's shortcut creation and removal name their
// folders and links by it, and envadm finds the product line of an environment by it.
#ifndef VEL_ENV_NAME_H
#define VEL_ENV_NAME_H

#include "VELCoreExport.h"
#include "VELUnicodeString.h"

struct EnvNameParts {
  VELUnicodeString productLine;
  VELUnicodeString releaseLabel;
  VELUnicodeString displayName;
};

// A name of three "."-separated parts (PRDX.R21.SP3) carries its product line (PRDX), its release
// label (R21) and its display name ("PRDX R21"); any other name keeps the given product line, the
// release label "Q7R19" and itself as display name. The third part must be there; its value is
// not used.
KT4GROUP_API EnvNameParts AnalyseEnvName(const VELUnicodeString& envName,
                                         const VELUnicodeString& productLine);

#endif
