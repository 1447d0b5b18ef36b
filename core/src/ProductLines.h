// The product-line file (JSON): {"productLines":[{"name","label","module","tools":[{"name",
// "label","options","conditions","launchedByLauncher"}]}]}.
#ifndef VEL_CORE_PRODUCT_LINES_H
#define VEL_CORE_PRODUCT_LINES_H

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace vel {

struct Tool {
  std::string name, label, options, conditions;
  bool launchedByLauncher = false;
};

struct ProductLine {
  std::string name, label, module;
  std::vector<Tool> tools;
};

class ProductLines {
 public:
  // Reads the file named by the setting VELProductLines (or the installed one).
  static ProductLines Load();
  // The same, kept for the process: a file is read and parsed once per path, and again only when
  // it changed (a stamp of it that differs, or, while the file is too young for its stamp to be
  // trusted, a text that differs).
  static std::shared_ptr<const ProductLines> Shared();
  // Parses the text of a product-line file; Valid() tells whether it was one.
  static ProductLines Parse(std::string_view text);

  bool Valid() const { return valid_; }
  const std::vector<ProductLine>& All() const { return lines_; }
  // The product line of that name, with "_" and blank treated alike; null when unknown.
  const ProductLine* Find(std::string_view name) const;

 private:
  bool valid_ = false;
  std::vector<ProductLine> lines_;
};

}  // namespace vel

#endif
