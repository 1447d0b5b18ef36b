// Environments: the environment file format, variable lookup and expansion.
#include "VELSysEnv.h"

#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "EnvFile.h"
#include "Platform.h"

namespace {

bool HasLineBreak(std::string_view s) { return s.find_first_of("\r\n") != std::string_view::npos; }

// The text as valid UTF-8 (invalid bytes become U+FFFD).
std::string SanitizedUtf8(std::string_view raw) {
  for (unsigned char c : raw) {
    if (c >= 0x80) return VELUtf16ToUtf8(VELUtf8ToUtf16(raw));
  }
  return std::string(raw);
}

}  // namespace

void VELSysEnv::Impl::Parse(std::string_view content) {
  expansions.Retire();
  lines.clear();
  vars.clear();
  index.clear();
  newLine = "\n";
  bom.clear();
  // Editors on Windows start UTF-8 files with a byte order mark: it belongs to the file, not to
  // the name of the first variable.
  constexpr std::string_view kBom = "\xEF\xBB\xBF";
  if (content.substr(0, kBom.size()) == kBom) {
    bom.assign(kBom);
    content.remove_prefix(kBom.size());
  }
  bool endingSeen = false;
  size_t start = 0;
  while (start < content.size()) {
    // A line ends at a line feed, a carriage return and a line feed, or a carriage return alone
    // (files of old Macintosh tools, or a last line cut after its carriage return): none of
    // those bytes is part of a value.
    size_t end = start;
    while (end < content.size() && content[end] != '\n' && content[end] != '\r') ++end;
    Line line;
    line.text.assign(content.substr(start, end - start));
    if (end == content.size()) {
      start = content.size();
    } else {
      const bool crlf = content[end] == '\r' && end + 1 < content.size() && content[end + 1] == '\n';
      line.ending.assign(content.substr(end, crlf ? 2 : 1));
      if (!endingSeen) {
        newLine = line.ending;
        endingSeen = true;
      }
      start = end + line.ending.size();
    }
    const std::string& t = line.text;
    if (!t.empty() && t[0] != '!' && t[0] != '#') {
      size_t eq = t.find('=');
      if (eq != std::string::npos && eq > 0) {
        std::string name = t.substr(0, eq);
        // A variable defined twice keeps its first definition.
        if (index.find(name) == index.end()) {
          Var v;
          v.name = name;
          v.value = SanitizedUtf8(std::string_view(t).substr(eq + 1));
          v.line = static_cast<int>(lines.size());
          index.emplace(v.name, vars.size());
          line.var = static_cast<int>(vars.size());
          vars.push_back(std::move(v));
        }
      }
    }
    lines.push_back(std::move(line));
  }
}

std::string VELSysEnv::Impl::Serialize() const {
  std::string out;
  size_t size = bom.size();
  for (const auto& l : lines) size += l.text.size() + l.ending.size();
  out.reserve(size + 64);
  out.append(bom);
  for (size_t i = 0; i < lines.size(); ++i) {
    const Line& l = lines[i];
    if (l.var >= 0 && vars[static_cast<size_t>(l.var)].changed) {
      const Var& v = vars[static_cast<size_t>(l.var)];
      out.append(v.name).append("=").append(v.value);
    } else {
      out.append(l.text);
    }
    out.append(l.ending);
  }
  bool needBreak = !lines.empty() && lines.back().ending.empty();
  for (const auto& v : vars) {
    if (v.line >= 0) continue;
    if (needBreak) {
      out.append(newLine);
      needBreak = false;
    }
    out.append(v.name).append("=").append(v.value).append(newLine);
  }
  // A file that starts with the bytes of a byte order mark loses them to the reader. When they
  // are the start of a variable's name (the first line of a file without a mark of its own), a
  // mark in front keeps the name whole.
  constexpr std::string_view kBom = "\xEF\xBB\xBF";
  if (bom.empty() && std::string_view(out).substr(0, kBom.size()) == kBom) out.insert(0, kBom);
  return out;
}

const VELSysEnv::Impl::Var* VELSysEnv::Impl::Find(std::string_view name) const {
  auto it = index.find(std::string(name));
  return it == index.end() ? nullptr : &vars[it->second];
}

void VELSysEnv::Impl::Set(const std::string& name, const std::string& value) {
  // An expansion handed out before may take this value in: later ones are built anew.
  expansions.Retire();
  auto it = index.find(name);
  if (it != index.end()) {
    Var& v = vars[it->second];
    v.value = value;
    v.changed = true;
    return;
  }
  Var v;
  v.name = name;
  v.value = value;
  v.changed = true;
  index.emplace(name, vars.size());
  vars.push_back(std::move(v));
}

namespace {

// A value cut into its literal text and its ${NAME} references.
struct Piece {
  std::string text;   // literal text, or the name of a reference
  bool ref = false;
  int var = -1;       // the referenced variable of the environment, -1 when it has none
};

std::vector<Piece> SplitReferences(const std::string& value,
                                   const std::unordered_map<std::string, size_t>& index) {
  std::vector<Piece> pieces;
  size_t pos = 0;
  while (pos < value.size()) {
    size_t ref = value.find("${", pos);
    size_t close = ref == std::string::npos ? std::string::npos : value.find('}', ref + 2);
    if (close == std::string::npos) {
      pieces.push_back({value.substr(pos), false, -1});
      break;
    }
    if (ref > pos) pieces.push_back({value.substr(pos, ref - pos), false, -1});
    Piece p{value.substr(ref + 2, close - ref - 2), true, -1};
    auto it = index.find(p.text);
    if (it != index.end()) p.var = static_cast<int>(it->second);
    pieces.push_back(std::move(p));
    pos = close + 1;
  }
  return pieces;
}

}  // namespace

// Expands the ${NAME} references of one variable, and of the variables they reach, from the
// values as they are now. A variable whose references lead back to itself, directly or through
// others, has no finite expansion: a reference to such a variable stays as written wherever it
// appears, whatever the order of the file, and the variable's own other references are still
// replaced. The walk over the references uses an explicit stack, so a long chain of references
// cannot exhaust the call stack. Only the variables the references reach are looked at, and the
// text built for them all counts against the budget: a value whose references would multiply
// beyond it (A=${B}${B}, B=${C}${C}, ...) is refused as a whole, never handed out half expanded,
// and what the other lines of the file hold changes nothing for it.
bool VELSysEnv::Impl::Expand(size_t root, std::string& out) const {
  struct Node {
    std::vector<Piece> pieces;
    int state = 0;  // 0 not seen, 1 on the stack, 2 done
    bool finite = true;
    std::string result;
  };
  // References to the nodes stay valid while the map grows.
  std::unordered_map<size_t, Node> nodes;
  auto node = [&](size_t v) -> Node& {
    auto [it, added] = nodes.try_emplace(v);
    if (added) it->second.pieces = SplitReferences(vars[v].value, index);
    return it->second;
  };
  size_t budget = vel::envfile::kExpansionBudget;
  auto take = [&](size_t size) {
    if (size > budget) return false;
    budget -= size;
    return true;
  };

  // The value of v once every variable it refers to is done; false past the budget.
  auto build = [&](Node& n) {
    std::string text;
    for (const Piece& p : n.pieces) {
      const std::string* insert = nullptr;
      std::string fromProcess;
      std::string written;
      if (!p.ref) {
        insert = &p.text;
      } else if (p.var >= 0) {
        // Only a finished variable with a finite expansion is put in; one still on the stack
        // is part of a cycle through this variable.
        const Node& j = nodes.at(static_cast<size_t>(p.var));
        if (j.state == 2 && j.finite) insert = &j.result;
      } else if (expandMode != 0 && !p.text.empty() &&
                 vel::platform::GetEnv(p.text.c_str(), fromProcess)) {
        insert = &fromProcess;
      }
      if (!insert) {
        written = "${" + p.text + "}";
        insert = &written;
      }
      if (!take(insert->size())) return false;
      text.append(*insert);
    }
    n.result = std::move(text);
    return true;
  };

  struct Frame {
    size_t var;
    size_t next = 0;  // next piece to look at
  };
  std::vector<Frame> stack;
  stack.push_back({root});
  node(root).state = 1;
  while (!stack.empty()) {
    Frame& f = stack.back();
    Node& n = node(f.var);
    if (f.next < n.pieces.size()) {
      const Piece& p = n.pieces[f.next++];
      if (p.var < 0) continue;
      const auto j = static_cast<size_t>(p.var);
      Node& referenced = node(j);
      if (referenced.state == 0) {
        referenced.state = 1;
        stack.push_back({j});  // f is not used after this point
      } else if (referenced.state == 1 || !referenced.finite) {
        n.finite = false;  // back on the stack: a cycle; or a reference into one
      }
      continue;
    }
    // Every reference of the variable is done: build its value.
    if (!build(n)) return false;
    n.state = 2;
    stack.pop_back();
    if (!stack.empty() && !n.finite) node(stack.back().var).finite = false;
  }
  out = std::move(node(root).result);
  return true;
}

const std::string* VELSysEnv::Impl::Expanded(size_t var) const {
  auto it = expansions.values.find(var);
  if (it != expansions.values.end()) return it->second.get();
  std::unique_ptr<std::string> value;
  std::string text;
  if (Expand(var, text)) value = std::make_unique<std::string>(std::move(text));
  const std::string* handed = value.get();
  expansions.values.emplace(var, std::move(value));
  return handed;
}

void VELSysEnv::Impl::Expansions::Retire() {
  for (auto& [var, value] : values)
    if (value) retired.push_back(std::move(value));
  values.clear();
}

VELSysEnv::VELSysEnv() : impl_(std::make_unique<Impl>()) {}
VELSysEnv::VELSysEnv(const VELSysEnv& other) : impl_(std::make_unique<Impl>(*other.impl_)) {}
VELSysEnv& VELSysEnv::operator=(const VELSysEnv& other) {
  if (this != &other) *impl_ = *other.impl_;
  return *this;
}
VELSysEnv::~VELSysEnv() = default;

const char* VELSysEnv::GetEnv(const char* name) const {
  if (!name) return nullptr;
  const Impl::Var* v = impl_->Find(name);
  if (!v || !impl_->expanded) return v ? v->value.c_str() : nullptr;
  const std::string* expanded = impl_->Expanded(static_cast<size_t>(v - impl_->vars.data()));
  if (!expanded) {
    vel::envfile::SetLastError(VELEnvValueTooLarge,
                               impl_->path + ": the value of " + v->name +
                                   " cannot be expanded: its references make more than " +
                                   std::to_string(vel::envfile::kExpansionBudget >> 20) +
                                   " MB of text");
    return nullptr;
  }
  return expanded->c_str();
}

bool VELSysEnv::ExpansionFailed(const char* name) const {
  const Impl::Var* v = name ? impl_->Find(name) : nullptr;
  return v && impl_->expanded && !impl_->Expanded(static_cast<size_t>(v - impl_->vars.data()));
}

void VELSysEnv::PutEnv(VELUnicodeString name, VELUnicodeString value, int, int,
                       VELUnicodeString) {
  std::string n = name.ToUtf8();
  std::string v = value.ToUtf8();
  // A zero byte would cut the line short when the file is read again.
  if (n.empty() || n.find('=') != std::string::npos || HasLineBreak(n) || HasLineBreak(v) ||
      n[0] == '!' || n[0] == '#' || n.find('\0') != std::string::npos ||
      v.find('\0') != std::string::npos)
    return;
  impl_->Set(n, v);
}

int VELSysEnv::ExpandEnv(int mode) {
  // The values are expanded one by one as they are asked for: a read of one variable builds only
  // what its references reach.
  impl_->expansions.Retire();
  impl_->expanded = true;
  impl_->expandMode = mode;
  return 0;
}

int VELSysEnv::GetNbOfVariables() const { return static_cast<int>(impl_->vars.size()); }

VELUnicodeString VELSysEnv::GetVariableName(int index) const {
  if (index < 1 || index > static_cast<int>(impl_->vars.size())) return VELUnicodeString();
  return VELUnicodeString(impl_->vars[static_cast<size_t>(index - 1)].name.c_str());
}
