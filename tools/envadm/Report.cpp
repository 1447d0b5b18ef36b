#include "Report.h"

#include <cstdio>

namespace envadm {

namespace {

// Any root other than the local machine reads as the current user.
const char* RootName(VELRootKey root) {
  return root == VEL_HKEY_LOCAL_MACHINE ? "HKEY_LOCAL_MACHINE" : "HKEY_CURRENT_USER";
}

std::string KeyText(const VELChange& c) { return std::string(RootName(c.root)) + "\\" + c.key; }

const char* WhatName(VELChangeDifference::What what) {
  switch (what) {
    case VELChangeDifference::Missing:
      return "missing";
    case VELChangeDifference::Changed:
      return "changed";
    case VELChangeDifference::TargetMissing:
      return "target-missing";
    case VELChangeDifference::Kept:
      return "kept";
    case VELChangeDifference::Unreadable:
      return "unreadable";
    case VELChangeDifference::Added:
      return "added";
  }
  return "";
}

}  // namespace

std::string Describe(const VELChange& c) {
  switch (c.kind) {
    case VEL_CHANGE_SET_VALUE:
      return "set " + KeyText(c) + "\\" + c.name + "=" + c.data;
    case VEL_CHANGE_DELETE_VALUE:
      return "delete value " + KeyText(c) + "\\" + c.name;
    case VEL_CHANGE_MAKE_KEY:
      return "make key " + KeyText(c);
    case VEL_CHANGE_REMOVE_KEY:
      return "remove key " + KeyText(c);
    case VEL_CHANGE_MAKE_FOLDER:
      return "make folder " + c.path;
    case VEL_CHANGE_REMOVE_FOLDER:
      return "remove folder " + c.path;
    case VEL_CHANGE_WRITE_FILE:
      return (c.isLink ? "write shortcut " : "write file ") + c.path;
    case VEL_CHANGE_DELETE_FILE:
      return "delete file " + c.path;
  }
  return "";
}

namespace {

void PrintFields(const VELLinkFields& fields) {
  Line("    target: " + fields.target);
  // The arguments start with the blank that followed the target's closing quote.
  const std::string& arguments = fields.arguments;
  // A blank is added only where the arguments lack one: " -env A" and "-env A" both print as
  // "arguments: -env A", and empty arguments leave nothing after the colon.
  Line("    arguments:" + (arguments.empty() || arguments[0] == ' ' ? "" : std::string(" ")) +
       arguments);
  if (!fields.iconLocation.empty()) Line("    icon: " + fields.iconLocation);
}

}  // namespace

void PrintShortcut(const std::string& path, const VELLinkFields& fields) {
  Line("  " + path);
  PrintFields(fields);
}

namespace {

// A chunk of the manifest's record: many lines of the record's own text, which the plan shows by
// their size.
bool IsManifestChunk(const VELChange& c) {
  const std::string parent = std::string(VELManifest::ParentKey()) + "\\";
  return c.kind == VEL_CHANGE_SET_VALUE && c.key.size() > parent.size() &&
         c.key.compare(0, parent.size(), parent) == 0 && c.name.rfind("Chunk", 0) == 0 &&
         c.name != "Chunks";
}

}  // namespace

void PrintChanges(const std::vector<VELChange>& changes, bool plan) {
  if (changes.empty()) Line("  none");
  for (const VELChange& c : changes) {
    if (IsManifestChunk(c)) {
      Line("  set " + KeyText(c) + "\\" + c.name + " (" + std::to_string(c.data.size()) +
           " bytes of the record of what is made)");
    } else if (c.kind == VEL_CHANGE_WRITE_FILE && c.isLink) {
      Line("  write shortcut " + c.path + (c.replaced ? " (in place of the file there)" : ""));
      PrintFields(c.link);
    } else {
      Line("  " + Describe(c));
    }
    const std::string why = c.refused.empty() ? "" : ": " + c.refused;
    if (c.failed) Line((plan ? "    -> would fail" : "    -> failed") + why);
  }
}

void PrintDifferences(const std::vector<VELChangeDifference>& differences) {
  for (const VELChangeDifference& d : differences) {
    const VELChange& c = d.change;
    if (c.kind == VEL_CHANGE_SET_VALUE) {
      const std::string value = KeyText(c) + "\\" + c.name;
      // A manifest of format 2 keeps the digest of a value's data, not the data.
      const bool known = c.digest.empty();
      if (d.what == VELChangeDifference::Missing) {
        Line("  missing value " + value + (known ? " (made as \"" + c.data + "\")" : ""));
      } else if (d.what == VELChangeDifference::Added) {
        Line("  added value " + value + ": it holds \"" + d.found + "\"");
      } else if (d.detail.rfind("the value is of the registry type", 0) == 0) {
        Line("  changed value " + value + ": it" + d.detail.substr(9));
      } else if (known) {
        Line("  changed value " + value + ": \"" + d.found + "\" instead of \"" + c.data + "\"");
      } else {
        Line("  changed value " + value + ": it holds \"" + d.found + "\" now");
      }
    } else {
      const char* item = c.isLink ? "shortcut" : "file";
      switch (d.what) {
        case VELChangeDifference::Missing:
          Line(std::string("  missing ") + item + " " + c.path);
          break;
        case VELChangeDifference::TargetMissing:
          Line(std::string("  ") + item + " " + c.path + ": its target " + d.foundLink.target +
               " is missing");
          break;
        default:
          Line(std::string("  changed ") + item + " " + c.path + ": " + d.detail);
          break;
      }
    }
  }
}

Json LinkJson(const VELLinkFields& f) {
  return Json{{"target", f.target},
              {"arguments", f.arguments},
              {"icon", f.iconLocation},
              {"iconIndex", f.iconIndex},
              {"showCommand", f.showCommand}};
}

// Goes through a record of its own so that the text has the very form VELChangeRecord::ToJson
// gives, whichever list the changes come from.
std::string ChangesText(const std::vector<VELChange>& changes) {
  VELChangeRecord record;
  for (const VELChange& c : changes) record.Add(c);
  return record.ToJson();
}

Json DifferencesJson(const std::vector<VELChangeDifference>& differences) {
  Json out = Json::array();
  for (const VELChangeDifference& d : differences) {
    const VELChange& c = d.change;
    Json j;
    j["what"] = WhatName(d.what);
    if (c.kind == VEL_CHANGE_SET_VALUE) {
      j["item"] = "value";
      j["root"] = RootName(c.root);
      j["key"] = c.key;
      j["name"] = c.name;
      if (c.digest.empty()) {
        j["expected"] = c.data;
      } else {
        j["expectedDigest"] = c.digest;
      }
      if (d.what == VELChangeDifference::Added) {
        j.erase("expected");
        j.erase("expectedDigest");
      }
      if (d.what == VELChangeDifference::Changed || d.what == VELChangeDifference::Added)
        j["found"] = d.found;
    } else if (c.kind == VEL_CHANGE_WRITE_FILE && c.isLink) {
      j["item"] = "shortcut";
      j["path"] = c.path;
      j["expected"] = LinkJson(c.hasReadBack ? c.readBack : c.link);
      if (d.what != VELChangeDifference::Missing) j["found"] = LinkJson(d.foundLink);
    } else {
      j["item"] = c.kind == VEL_CHANGE_MAKE_FOLDER ? "folder"
                  : c.kind == VEL_CHANGE_MAKE_KEY  ? "key"
                                                   : "file";
      if (c.kind == VEL_CHANGE_MAKE_KEY) {
        j["root"] = RootName(c.root);
        j["key"] = c.key;
      } else {
        j["path"] = c.path;
      }
    }
    j["detail"] = d.detail;
    out.push_back(std::move(j));
  }
  return out;
}

Json Document(const char* command) { return Json{{"format", 1}, {"command", command}}; }

namespace {

// Returns a reference so that KeepMessages can assign through it. The pointer is nullptr until
// then, and "messages" is an empty array.
const VELLogCopy*& KeptMessages() {
  static const VELLogCopy* copy = nullptr;
  return copy;
}

std::vector<std::string>& OwnMessages() {
  static std::vector<std::string> messages;
  return messages;
}

bool& Printed() {
  static bool printed = false;
  return printed;
}

}  // namespace

void KeepMessages(const VELLogCopy* copy) { KeptMessages() = copy; }

bool DocumentPrinted() { return Printed(); }

size_t OwnMessageCount() { return OwnMessages().size(); }

void AddMessage(const std::string& text) { OwnMessages().push_back(text); }

void PrintJson(const Json& document, const std::string& changes) {
  // Each message as the library wrote it, without the line breaks around it (the catalogs'
  // messages start with one).
  Json messages = Json::array();
  if (KeptMessages()) {
    for (const std::string& entry : KeptMessages()->Entries()) {
      const size_t first = entry.find_first_not_of("\r\n");
      if (first == std::string::npos) continue;
      messages.push_back(entry.substr(first, entry.find_last_not_of("\r\n") - first + 1));
    }
  }
  for (const std::string& text : OwnMessages()) messages.push_back(text);
  // Texts that are not UTF-8 (a name given so on the command line) are written with U+FFFD.
  std::string text = document.dump(-1, ' ', false, Json::error_handler_t::replace);
  if (text.size() >= 2 && text.back() == '}') {
    text.pop_back();
    text += (text.size() > 1 ? ",\"messages\":" : "\"messages\":") +
            messages.dump(-1, ' ', false, Json::error_handler_t::replace) + "}";
  }
  // The changes of a large record go in as text: a document tree of thousands of changes would
  // cost many times their size.
  if (!changes.empty() && text.size() >= 2 && text.back() == '}') {
    text.pop_back();
    text += (text.size() > 1 ? ",\"changes\":" : "\"changes\":") + changes + "}";
  }
  // The standard output is the document's alone: what else is written for it goes to the
  // standard error meanwhile.
  VELConsoleDivert(0);
  Line(text);
  VELConsoleDivert(1);
  Printed() = true;
}

}  // namespace envadm
