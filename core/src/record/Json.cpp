// The JSON form of a change, as envadm prints a record with -json and as a record is read back
// from it: one object a change ("op", the scope and key or the path, and what the kind holds).
// The kept text (KeptText.cpp) writes the changes that are not value sets in this form too.
#include <string>
#include <string_view>

#include "JsonForm.h"
#include "Recorder.h"

namespace vel::changes {

// ---------------------------------------------------------------------------------------------
// Text form

using Json = nlohmann::json;

const char* OpName(VELChangeKind kind) {
  switch (kind) {
    case VEL_CHANGE_SET_VALUE:
      return "set-value";
    case VEL_CHANGE_DELETE_VALUE:
      return "delete-value";
    case VEL_CHANGE_MAKE_KEY:
      return "make-key";
    case VEL_CHANGE_REMOVE_KEY:
      return "remove-key";
    case VEL_CHANGE_MAKE_FOLDER:
      return "make-folder";
    case VEL_CHANGE_REMOVE_FOLDER:
      return "remove-folder";
    case VEL_CHANGE_WRITE_FILE:
      return "write-file";
    case VEL_CHANGE_DELETE_FILE:
      return "delete-file";
  }
  return "";
}

bool KindOf(const std::string& op, VELChangeKind& kind) {
  for (VELChangeKind k : {VEL_CHANGE_SET_VALUE, VEL_CHANGE_DELETE_VALUE, VEL_CHANGE_MAKE_KEY,
                          VEL_CHANGE_REMOVE_KEY, VEL_CHANGE_MAKE_FOLDER, VEL_CHANGE_REMOVE_FOLDER,
                          VEL_CHANGE_WRITE_FILE, VEL_CHANGE_DELETE_FILE}) {
    if (op == OpName(k)) {
      kind = k;
      return true;
    }
  }
  return false;
}

bool IsRegistryChange(VELChangeKind kind) {
  return kind == VEL_CHANGE_SET_VALUE || kind == VEL_CHANGE_DELETE_VALUE ||
         kind == VEL_CHANGE_MAKE_KEY || kind == VEL_CHANGE_REMOVE_KEY;
}

Json LinkJson(const VELLinkFields& f) {
  return Json{{"target", f.target},
              {"arguments", f.arguments},
              {"icon", f.iconLocation},
              {"iconIndex", f.iconIndex},
              {"showCommand", f.showCommand}};
}

// With replaced unset, without what the change replaced (a kept record has no use for it).
Json ChangeJson(const VELChange& c, bool replaced) {
  Json j;
  j["op"] = OpName(c.kind);
  if (c.failed) j["failed"] = true;
  if (IsRegistryChange(c.kind)) {
    j["root"] = RootName(c.root);
    j["key"] = c.key;
  } else {
    j["path"] = c.path;
  }
  switch (c.kind) {
    case VEL_CHANGE_SET_VALUE:
      j["name"] = c.name;
      // A value set of a kept record's compact text is known by its digest only.
      if (c.digest.empty()) {
        j["data"] = c.data;
      } else {
        j["digest"] = c.digest;
      }
      if (c.replaced && replaced) j["replaced"] = c.old;
      break;
    case VEL_CHANGE_DELETE_VALUE:
      j["name"] = c.name;
      if (replaced) j["replaced"] = c.old;
      break;
    case VEL_CHANGE_REMOVE_KEY: {
      Json values = Json::array();
      for (const auto& [name, data] : c.values) values.push_back(Json::array({name, data}));
      j["values"] = std::move(values);
      break;
    }
    case VEL_CHANGE_WRITE_FILE:
    case VEL_CHANGE_DELETE_FILE:
      if (c.kind == VEL_CHANGE_WRITE_FILE) j["replaced"] = c.replaced != 0;
      if (c.size >= 0) j["size"] = c.size;
      if (!c.digest.empty()) j["digest"] = c.digest;
      if (c.isLink) j["link"] = LinkJson(c.link);
      if (c.hasReadBack) j["readBack"] = LinkJson(c.readBack);
      if (!c.refused.empty()) j["refused"] = c.refused;
      break;
    default:
      break;
  }
  return j;
}

bool Text(const Json& j, const char* name, std::string& out, bool required) {
  auto it = j.find(name);
  if (it == j.end()) return !required;
  if (!it->is_string()) return false;
  out = it->get<std::string>();
  return true;
}

bool IsDigest(std::string_view text) {
  if (text.size() != 24 || text.substr(0, 8) != "fnv1a64:") return false;
  return text.find_first_not_of("0123456789abcdef", 8) == std::string_view::npos;
}

bool Number(const Json& j, const char* name, long long& out) {
  auto it = j.find(name);
  if (it == j.end()) return true;
  if (!it->is_number_integer()) return false;
  out = it->get<long long>();
  return true;
}

bool LinkFrom(const Json& j, VELLinkFields& f) {
  if (!j.is_object()) return false;
  long long index = 0, show = 0;
  if (!Text(j, "target", f.target, false) || !Text(j, "arguments", f.arguments, false) ||
      !Text(j, "icon", f.iconLocation, false) || !Number(j, "iconIndex", index) ||
      !Number(j, "showCommand", show))
    return false;
  f.iconIndex = static_cast<int>(index);
  f.showCommand = static_cast<int>(show);
  return true;
}

bool ChangeFrom(const Json& j, VELChange& c) {
  if (!j.is_object()) return false;
  std::string op;
  if (!Text(j, "op", op, true) || !KindOf(op, c.kind)) return false;
  auto failed = j.find("failed");
  if (failed != j.end()) {
    if (!failed->is_boolean()) return false;
    c.failed = failed->get<bool>() ? 1 : 0;
  }
  if (IsRegistryChange(c.kind)) {
    std::string root;
    if (!Text(j, "root", root, true) || !Text(j, "key", c.key, true)) return false;
    if (root == "HKEY_LOCAL_MACHINE") {
      c.root = VEL_HKEY_LOCAL_MACHINE;
    } else if (root == "HKEY_CURRENT_USER") {
      c.root = VEL_HKEY_CURRENT_USER;
    } else {
      return false;
    }
  } else if (!Text(j, "path", c.path, true)) {
    return false;
  }
  switch (c.kind) {
    case VEL_CHANGE_SET_VALUE:
    case VEL_CHANGE_DELETE_VALUE: {
      if (!Text(j, "name", c.name, true)) return false;
      if (c.kind == VEL_CHANGE_SET_VALUE) {
        // The data, or for a value set of a kept record, the digest of the data.
        if (!Text(j, "digest", c.digest, false)) return false;
        if (c.digest.empty() ? !Text(j, "data", c.data, true) : !IsDigest(c.digest)) return false;
      }
      if (j.contains("replaced")) {
        if (!Text(j, "replaced", c.old, true)) return false;
        c.replaced = 1;
      }
      return true;
    }
    case VEL_CHANGE_REMOVE_KEY: {
      auto values = j.find("values");
      if (values == j.end()) return true;
      if (!values->is_array()) return false;
      for (const Json& pair : *values) {
        if (!pair.is_array() || pair.size() != 2 || !pair[0].is_string() || !pair[1].is_string())
          return false;
        c.values.emplace_back(pair[0].get<std::string>(), pair[1].get<std::string>());
      }
      return true;
    }
    case VEL_CHANGE_WRITE_FILE:
    case VEL_CHANGE_DELETE_FILE: {
      auto replaced = j.find("replaced");
      if (replaced != j.end()) {
        if (!replaced->is_boolean()) return false;
        c.replaced = replaced->get<bool>() ? 1 : 0;
      }
      if (!Number(j, "size", c.size) || !Text(j, "digest", c.digest, false)) return false;
      auto link = j.find("link");
      if (link != j.end()) {
        if (!LinkFrom(*link, c.link)) return false;
        c.isLink = 1;
      }
      auto readBack = j.find("readBack");
      if (readBack != j.end()) {
        if (!LinkFrom(*readBack, c.readBack)) return false;
        c.hasReadBack = 1;
      }
      return Text(j, "refused", c.refused, false);
    }
    default:
      return true;
  }
}

}  // namespace vel::changes

using vel::changes::ChangeFrom;
using vel::changes::ChangeJson;
using vel::changes::Json;
using vel::changes::Recorder;

void VELChangeRecord::ForEachJson(int made, void (*sink)(void*, const char*, size_t),
                                  void* context) const {
  const Recorder& r = impl_->recorder;
  std::string text;
  for (size_t at = 0; at < r.order.size(); ++at) {
    r.WithChange(at, [&](const VELChange& c) {
      if (made && c.failed) return;
      // Texts that are not UTF-8 (never made by the core, which converts) get U+FFFD.
      text = ChangeJson(c, made < 2).dump(-1, ' ', false, Json::error_handler_t::replace);
      sink(context, text.data(), text.size());
    });
  }
}

std::string VELChangeRecord::ToJson(int made) const {
  std::string text = "[";
  ForEachJson(
      made,
      [](void* context, const char* json, size_t size) {
        std::string& out = *static_cast<std::string*>(context);
        if (out.size() > 1) out.push_back(',');
        out.append(json, size);
      },
      &text);
  text.push_back(']');
  return text;
}

int VELChangeRecord::FromJson(const std::string& text, VELChangeRecord& record) {
  // Each change is taken into the record as soon as it is read, and dropped from the parse, so
  // that reading a large record never holds it twice; a text that turns out not to be a record
  // takes them out again.
  Recorder& r = record.impl_->recorder;
  const size_t order = r.order.size(), others = r.others.size(), sets = r.sets.size();
  const size_t olds = r.olds.size();
  const int failed = r.failed;
  bool bad = false;
  const Json::parser_callback_t take = [&](int depth, Json::parse_event_t event, Json& parsed) {
    if (depth != 1 || event != Json::parse_event_t::object_end) return true;
    VELChange c;
    if (!ChangeFrom(parsed, c)) {
      bad = true;
    } else if (c.kind == VEL_CHANGE_SET_VALUE && !c.failed && c.digest.empty()) {
      // Value sets, the bulk of a kept record, are kept compact as a run keeps them.
      r.AddSet(c.root, c.key, c.name, c.data, c.replaced ? &c.old : nullptr);
    } else {
      r.Add(std::move(c));
    }
    return false;
  };
  const Json doc = Json::parse(text, take, false);
  // What is left is what was not a change: an array holds nothing else.
  if (!bad && !doc.is_discarded() && doc.is_array() && doc.empty()) return 0;
  r.order.resize(order);
  r.others.resize(others);
  r.sets.resize(sets);
  r.olds.resize(olds);
  r.failed = failed;
  r.viewValid = false;
  return -1;
}

