// The JSON form of one change (Json.cpp), shared with the kept text, which holds the changes
// that are not value sets in it.
#ifndef VEL_CORE_RECORD_JSON_FORM_H
#define VEL_CORE_RECORD_JSON_FORM_H

#include <string>

#include <nlohmann/json.hpp>

#include "VELChangeRecord.h"

namespace vel::changes {

using Json = nlohmann::json;

// The name of a change's kind in this form ("set-value", "write-file", ...), and the kind of a
// name (false for a name of none).
const char* OpName(VELChangeKind kind);
bool KindOf(const std::string& op, VELChangeKind& kind);

// With replaced unset, without what the change replaced (a kept record has no use for it).
Json ChangeJson(const VELChange& c, bool replaced);
// The change of a JSON object; false when it is none.
bool ChangeFrom(const Json& j, VELChange& c);

}  // namespace vel::changes

#endif
