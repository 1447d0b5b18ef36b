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
  lines.clear();
  vars.clear();
  index.clear();
  newLine = "\n";
  bool endingSeen = false;
  size_t start = 0;
  while (start < content.size()) {
    size_t nl = content.find('\n', start);
    Line line;
    if (nl == std::string_view::npos) {
      line.text.assign(content.substr(start));
      start = content.size();
    } else {
      size_t end = nl;
      if (end > start && content[end - 1] == '\r') {
        --end;
        line.ending = "\r\n";
      } else {
        line.ending = "\n";
      }
      if (!endingSeen) {
        newLine = line.ending;
        endingSeen = true;
      }
      line.text.assign(content.substr(start, end - start));
      start = nl + 1;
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
  size_t size = 0;
  for (const auto& l : lines) size += l.text.size() + l.ending.size();
  out.reserve(size + 64);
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
  return out;
}

const VELSysEnv::Impl::Var* VELSysEnv::Impl::Find(std::string_view name) const {
  auto it = index.find(std::string(name));
  return it == index.end() ? nullptr : &vars[it->second];
}

void VELSysEnv::Impl::Set(const std::string& name, const std::string& value) {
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

// Expands ${NAME} references of every variable, depth first with an explicit stack, so that a long
// chain of references cannot exhaust the call stack; a reference to a variable being expanded (a
// cycle) or to an unknown name stays as written.
void VELSysEnv::Impl::Expand(int mode) {
  const size_t n = vars.size();
  std::vector<int> state(n, 0);  // 0 not done, 1 in progress, 2 done
  std::vector<std::string> result(n);
  struct Frame {
    size_t var;
    size_t pos;
    std::string out;
  };
  for (size_t root = 0; root < n; ++root) {
    if (state[root] != 0) continue;
    std::vector<Frame> stack;
    stack.push_back({root, 0, {}});
    state[root] = 1;
    while (!stack.empty()) {
      Frame& f = stack.back();
      const std::string& value = vars[f.var].value;
      size_t ref = value.find("${", f.pos);
      size_t close = ref == std::string::npos ? std::string::npos : value.find('}', ref + 2);
      if (close == std::string::npos) {
        f.out.append(value, f.pos, std::string::npos);
        size_t done = f.var;
        result[done] = std::move(f.out);
        state[done] = 2;
        stack.pop_back();
        if (!stack.empty()) stack.back().out.append(result[done]);
        continue;
      }
      f.out.append(value, f.pos, ref - f.pos);
      std::string name = value.substr(ref + 2, close - ref - 2);
      f.pos = close + 1;
      auto it = index.find(name);
      if (it != index.end()) {
        size_t j = it->second;
        if (state[j] == 2) {
          f.out.append(result[j]);
        } else if (state[j] == 1) {
          f.out.append("${").append(name).append("}");
        } else {
          state[j] = 1;
          stack.push_back({j, 0, {}});  // f is not used after this point
        }
        continue;
      }
      std::string env;
      if (mode != 0 && !name.empty() && vel::platform::GetEnv(name.c_str(), env)) {
        f.out.append(env);
      } else {
        f.out.append("${").append(name).append("}");
      }
    }
  }
  for (size_t i = 0; i < n; ++i) {
    if (result[i] != vars[i].value) {
      vars[i].value = std::move(result[i]);
      vars[i].changed = true;
    }
  }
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
  return v ? v->value.c_str() : nullptr;
}

void VELSysEnv::PutEnv(VELUnicodeString name, VELUnicodeString value, int, int,
                       VELUnicodeString) {
  std::string n = name.ToUtf8();
  std::string v = value.ToUtf8();
  if (n.empty() || n.find('=') != std::string::npos || HasLineBreak(n) || HasLineBreak(v) ||
      n[0] == '!' || n[0] == '#')
    return;
  impl_->Set(n, v);
}

int VELSysEnv::ExpandEnv(int mode) {
  impl_->Expand(mode);
  return 0;
}

int VELSysEnv::GetNbOfVariables() const { return static_cast<int>(impl_->vars.size()); }

VELUnicodeString VELSysEnv::GetVariableName(int index) const {
  if (index < 1 || index > static_cast<int>(impl_->vars.size())) return VELUnicodeString();
  return VELUnicodeString(impl_->vars[static_cast<size_t>(index - 1)].name.c_str());
}
