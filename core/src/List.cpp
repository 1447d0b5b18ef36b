// VELListValVELUnicodeString and VELToken.
#include "VELListValVELUnicodeString.h"

#include <string_view>
#include <unordered_set>

// Keeps strings in a vector that callers index from 1, and cuts a text into tokens one call at a
// time. In the list, 0 is free to mean "not found", and an index out of range yields an empty
// string instead of an error. The tokenizer copies its text and remembers only a position, so each
// call carries on where the last one stopped.
VELListValVELUnicodeString::VELListValVELUnicodeString() = default;
VELListValVELUnicodeString::VELListValVELUnicodeString(const VELListValVELUnicodeString& other)
    : items_(other.items_) {}
VELListValVELUnicodeString::VELListValVELUnicodeString(VELListValVELUnicodeString&& other) noexcept
    : items_(std::move(other.items_)) {}
VELListValVELUnicodeString::~VELListValVELUnicodeString() = default;
VELListValVELUnicodeString& VELListValVELUnicodeString::operator=(
    const VELListValVELUnicodeString& other) {
  if (this != &other) items_ = other.items_;
  return *this;
}
VELListValVELUnicodeString& VELListValVELUnicodeString::operator=(
    VELListValVELUnicodeString&& other) noexcept {
  items_ = std::move(other.items_);
  return *this;
}

int VELListValVELUnicodeString::Size() const { return static_cast<int>(items_.size()); }
void VELListValVELUnicodeString::Append(const VELUnicodeString& value) { items_.push_back(value); }
void VELListValVELUnicodeString::Append(VELUnicodeString&& value) {
  items_.push_back(std::move(value));
}
int VELListValVELUnicodeString::Locate(const VELUnicodeString& value) const {
  for (size_t i = 0; i < items_.size(); ++i) {
    // Positions are handed out from 1, ready for operator[]: a match in the first element returns
    // 1.
    if (items_[i] == value) return static_cast<int>(i + 1);
  }
  return 0;
}
void VELListValVELUnicodeString::RemoveDuplicates() {
  std::unordered_set<std::u16string_view> seen;
  seen.reserve(items_.size());
  std::vector<VELUnicodeString> kept;
  kept.reserve(items_.size());
  for (auto& item : items_) {
    // Keeps the first of equal strings, in order: b, a, b becomes b, a. The set holds views into
    // items_, so the item is copied; moving it out would spoil the view that later items are
    // compared with.
    if (seen.insert(item.View()).second) kept.push_back(item);
  }
  items_ = std::move(kept);
}
void VELListValVELUnicodeString::Reset() { items_.clear(); }
void VELListValVELUnicodeString::Reserve(int count) {
  if (count > 0) items_.reserve(static_cast<size_t>(count));
}
VELUnicodeString& VELListValVELUnicodeString::operator[](int index) {
  if (index < 1 || index > static_cast<int>(items_.size())) {
    // The caller may have written to this spare string through an earlier reference, so it is
    // emptied on each use. Such writes never reach the list.
    outside_.Reset();
    return outside_;
  }
  return items_[static_cast<size_t>(index - 1)];
}
const VELUnicodeString& VELListValVELUnicodeString::operator[](int index) const {
  static const VELUnicodeString empty;
  if (index < 1 || index > static_cast<int>(items_.size())) return empty;
  return items_[static_cast<size_t>(index - 1)];
}

VELToken::VELToken(const VELUnicodeString& text) : text_(text) {}
VELToken::~VELToken() = default;

// Runs of separators count as one, so no empty token comes from the middle of a text. "a;;b" gives
// "a" (position 2), then "b" (position 4), then an empty string, which marks the end. The
// separators may differ from call to call.
VELUnicodeString VELToken::GetNextToken(const VELUnicodeString& separators) {
  const std::u16string_view text = text_.View();
  const std::u16string_view seps = separators.View();
  size_t p = static_cast<size_t>(position_);
  while (p < text.size() && seps.find(text[p]) != std::u16string_view::npos) ++p;
  size_t end = p;
  while (end < text.size() && seps.find(text[end]) == std::u16string_view::npos) ++end;
  position_ = static_cast<int>(end < text.size() ? end + 1 : end);
  return VELUnicodeString(std::u16string(text.substr(p, end - p)));
}
