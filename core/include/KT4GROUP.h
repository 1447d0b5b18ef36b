// KT4GROUP: the core services that the environment administration library and its tools use.
#ifndef KT4GROUP_H
#define KT4GROUP_H

#include "VELAdmMainEnv.h"
#include "VELChangeRecord.h"
#include "VELCommandLine.h"
#include "VELConsole.h"
#include "VELCoreExport.h"
#include "VELEnvName.h"
#include "VELFile.h"
#include "VELListValVELUnicodeString.h"
#include "VELManifest.h"
#include "VELMemory.h"
#include "VELMsgCatalog.h"
#include "VELNarrowText.h"
#include "VELNameCheck.h"
#include "VELRegistry.h"
#include "VELShell.h"
#include "VELString.h"
#include "VELSysEnv.h"
#include "VELSysLog.h"
#include "VELTrace.h"
#include "VELTypes.h"
#include "VELUnicodeString.h"
#include "VELVersion.h"

#endif
