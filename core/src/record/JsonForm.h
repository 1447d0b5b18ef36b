// The JSON form of one change (Json.cpp), shared with the kept text, which holds the changes
// that are not value sets in it.
#ifndef VEL_CORE_RECORD_JSON_FORM_H
#define VEL_CORE_RECORD_JSON_FORM_H

#include <nlohmann/json.hpp>

#include "VELChangeRecord.h"

namespace vel::changes {

using Json = nlohmann::json;

// With replaced unset, without what the change replaced (a kept record has no use for it).
Json ChangeJson(const VELChange& c, bool replaced);
// The change of a JSON object; false when it is none.
bool ChangeFrom(const Json& j, VELChange& c);

}  // namespace vel::changes

#endif
