// What the verbs print: a record of changes, the differences that verify finds, shortcuts read
// back, as lines of text or as one JSON document (-json). The documents are described in the
// README; every one carries "format": 1, and a later format only adds members.
#ifndef ENVADM_REPORT_H
#define ENVADM_REPORT_H

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "EnvAdm.h"

namespace envadm {

using Json = nlohmann::json;

// The lines of a record's changes, two blanks in. Failed changes say so ("would fail" in a plan).
void PrintChanges(const std::vector<VELChange>& changes, bool plan);
// The lines of one shortcut: its path, then its target, arguments and icon.
void PrintShortcut(const std::string& path, const VELLinkFields& fields);
// The lines of verify's differences.
void PrintDifferences(const std::vector<VELChangeDifference>& differences);
// The words for a change, as one line ("set value HKEY_CURRENT_USER\...\NAME").
std::string Describe(const VELChange& change);

// The changes as the JSON text of the record's own form (an array), written change by change.
std::string ChangesText(const std::vector<VELChange>& changes);
Json DifferencesJson(const std::vector<VELChangeDifference>& differences);
Json LinkJson(const VELLinkFields& fields);
// A document with the members every document starts with.
Json Document(const char* command);
// The library's messages of the run, for the documents (under -json they reach the log only, and
// the document is all the standard output holds); the copy outlives every PrintJson, or is
// handed on as nullptr before it goes.
void KeepMessages(const VELLogCopy* copy);
// A message of envadm's own that the document's "messages" carries after the library's (what
// failed and why, as Note says it on the standard error).
void AddMessage(const std::string& text);
// Writes the document on the standard output, one line, with the messages of the copy given to
// KeepMessages as its member "messages"; with changes, the document gets them (JSON text, as
// ChangesText or VELChangeRecord::ToJson give it) as its member "changes".
void PrintJson(const Json& document, const std::string& changes = std::string());
// Whether the run printed its document already.
bool DocumentPrinted();
// How many messages of its own envadm said so far (Note, AddMessage).
size_t OwnMessageCount();

}  // namespace envadm

#endif
