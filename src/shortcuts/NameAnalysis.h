// The naming scheme of the shortcuts, shared by their creation and removal: the analysis of an
// environment name into product line, release label and display name (the core's, VELEnvName.h,
// which envadm uses too), and the replacement of texts in the names it makes.
#ifndef KT4INITENV_NAME_ANALYSIS_H
#define KT4INITENV_NAME_ANALYSIS_H

#include <KT4GROUP.h>
#include <VELEnvName.h>

// Replaces every occurrence of oldText in text by newText, one occurrence at a time.
void ReplaceEvery(VELUnicodeString& text, const char* oldText, const char* newText);

#endif
