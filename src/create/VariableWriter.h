// Library-internal entry of the variable writer.
#ifndef KT4INITENV_VARIABLE_WRITER_H
#define KT4INITENV_VARIABLE_WRITER_H

#include <string>
#include <string>
#include <string_view>

#include <KT4GROUP.h>

// VELWriteEnv without its two name checks, for a caller that has made them already: a creation
// checks the environment's name and every variable's name before its first write, so they are not
// checked again for every variable. Everything else is as VELWriteEnv does it.
int WriteCheckedVariable(VELUnicodeString& envName, VELUnicodeString& installPaths,
                         VELUnicodeString& variableName, VELUnicodeString& variableType,
                         VELUnicodeString& variableValue, VELUnicodeString& variablePath,
                         VELUnicodeString& installOption);

// WriteCheckedVariable for a caller that knows the variable's kind already and holds its texts
// in UTF-8: the variable named name (a path variable when path is set) stored with data, its
// path list or its value, which must end with a zero byte (it goes to the store as it is).
int WriteVariableUtf8(const VELUnicodeString& envName, const VELUnicodeString& installPaths,
                      std::string_view name, bool path, std::string_view data,
                      const VELUnicodeString& installOption);

// Appends the UTF-8 form of text (what VELUtf16ToUtf8 gives), its ASCII eight units at a time.
void AppendUtf8(std::string& out, std::u16string_view text);

#endif
