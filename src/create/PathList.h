// Library-internal forms of the path-list helpers, working on views so that callers which build
// many lists (the descriptor reader) make each result string once.
#ifndef KT4INITENV_PATH_LIST_H
#define KT4INITENV_PATH_LIST_H

#include <string>
#include <string_view>
#include <vector>

// The concatenation of VELMakeConcat written into out; false (out untouched) for an empty list.
// out must not share storage with list or suffix.
bool BuildConcat(std::u16string_view list, std::u16string_view suffix, std::u16string& out);

// A list split once into its elements, for many concatenations with it (a creation makes one for
// every path variable): Build gives what BuildConcat gives for the same list. The list's text
// must outlive the builder. The narrow form works on UTF-8, whose bytes of ";" and "\\" are those
// characters only: its result is the UTF-8 of the wide one's for the same texts.
template <typename Char>
class BasicConcatBuilder {
 public:
  using View = std::basic_string_view<Char>;
  explicit BasicConcatBuilder(View list);
  bool Build(View suffix, std::basic_string<Char>& out) const;

 private:
  View list_;
  std::vector<View> elements_;  // of the list without its final backslash
  size_t elementChars_ = 0;
  bool endsWithSeparator_ = false;  // the list, without its final backslash, ends with ";"
};
using ConcatBuilder = BasicConcatBuilder<char16_t>;
using NarrowConcatBuilder = BasicConcatBuilder<char>;

#endif
