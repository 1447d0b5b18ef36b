// The product-line file, parsed with nlohmann-json without exceptions.
#include "ProductLines.h"

#include <nlohmann/json.hpp>

#include "Platform.h"
#include "Settings.h"

namespace vel {

namespace {

std::string Text(const nlohmann::json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return std::string();
  return it->get_ref<const std::string&>();
}

bool Flag(const nlohmann::json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end()) return false;
  if (it->is_boolean()) return it->get<bool>();
  if (it->is_number_integer()) return it->get<long long>() != 0;
  return false;
}

std::string Normalised(std::string_view name) {
  std::string n(name);
  for (auto& c : n)
    if (c == '_') c = ' ';
  return n;
}

}  // namespace

ProductLines ProductLines::Load() {
  std::string text;
  int error = 0;
  // A product-line file is small; anything beyond 64 MB is not one.
  if (!platform::ReadFile(platform::NativePath(settings::ProductLinesFile()), text, 64u << 20,
                          &error))
    return ProductLines();
  return Parse(text);
}

ProductLines ProductLines::Parse(std::string_view text) {
  ProductLines result;
  nlohmann::json doc = nlohmann::json::parse(text.begin(), text.end(), nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) return result;
  auto lines = doc.find("productLines");
  if (lines == doc.end() || !lines->is_array()) return result;
  for (const auto& entry : *lines) {
    if (!entry.is_object()) continue;
    ProductLine line;
    line.name = Text(entry, "name");
    if (line.name.empty()) continue;
    line.label = Text(entry, "label");
    if (line.label.empty()) line.label = line.name;
    line.module = Text(entry, "module");
    auto tools = entry.find("tools");
    if (tools != entry.end() && tools->is_array()) {
      for (const auto& t : *tools) {
        if (!t.is_object()) continue;
        Tool tool;
        tool.name = Text(t, "name");
        if (tool.name.empty()) continue;
        tool.label = Text(t, "label");
        if (tool.label.empty()) tool.label = tool.name;
        tool.options = Text(t, "options");
        tool.conditions = Text(t, "conditions");
        tool.launchedByLauncher = Flag(t, "launchedByLauncher");
        line.tools.push_back(std::move(tool));
      }
    }
    result.lines_.push_back(std::move(line));
  }
  result.valid_ = true;
  return result;
}

const ProductLine* ProductLines::Find(std::string_view name) const {
  const std::string wanted = Normalised(name);
  for (const auto& line : lines_) {
    if (Normalised(line.name) == wanted) return &line;
  }
  return nullptr;
}

}  // namespace vel
