// Library-internal entry of the variable writer.
#ifndef KT4INITENV_VARIABLE_WRITER_H
#define KT4INITENV_VARIABLE_WRITER_H

#include <string_view>

#include <KT4GROUP.h>

// VELWriteEnv without its two name checks, for a caller that has made them already: a creation
// checks the environment's name and every variable's name before its first write, so they are not
// checked again for every variable. Everything else is as VELWriteEnv does it.
int WriteCheckedVariable(VELUnicodeString& envName, VELUnicodeString& installPaths,
                         VELUnicodeString& variableName, VELUnicodeString& variableType,
                         VELUnicodeString& variableValue, VELUnicodeString& variablePath,
                         VELUnicodeString& installOption);

// WriteCheckedVariable for a caller that knows the variable's kind already: the variable named
// name (a path variable when path is set) stored with data, its path list or its value.
int WriteVariableText(const VELUnicodeString& envName, const VELUnicodeString& installPaths,
                      std::u16string_view name, bool path, std::u16string_view data,
                      const VELUnicodeString& installOption);

#endif
