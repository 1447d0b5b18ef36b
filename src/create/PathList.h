// Library-internal forms of the path-list helpers, working on views so that callers which build
// many lists (the descriptor reader) make each result string once.
#ifndef KT4INITENV_PATH_LIST_H
#define KT4INITENV_PATH_LIST_H

#include <string>
#include <string_view>

// The concatenation of VELMakeConcat written into out; false (out untouched) for an empty list.
// out must not share storage with list or suffix.
bool BuildConcat(std::u16string_view list, std::u16string_view suffix, std::u16string& out);

#endif
