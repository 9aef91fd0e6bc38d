#pragma once

#include <cstdlib>
#include <string>
#include <utility>

namespace zt::ui {

// The value of a number typed into an edit: blanks before it are skipped,
// what follows its digits is ignored, and no number reads as 0.
inline int typedNumber(const std::string& text) {
  return static_cast<int>(std::strtol(text.c_str(), nullptr, 10));
}

// A number field of a model's settings as its edit holds it: the text as
// typed, for the checks that look at the typing (nothing typed), with the
// field kept at the text's value. Refers to the field, which outlives it.
// Plain C++, so that the models need no widgets; dialog thread only.
class NumberText {
 public:
  explicit NumberText(int& field) : field_(&field), text_(std::to_string(field)) {}
  NumberText(const NumberText&) = delete;
  NumberText& operator=(const NumberText&) = delete;
  NumberText& operator=(std::string text) {
    text_ = std::move(text);
    *field_ = typedNumber(text_);
    return *this;
  }

  const std::string& text() const { return text_; }
  // True when nothing but blanks was typed.
  bool blank() const { return text_.find_first_not_of(" \t\r\n\v\f") == std::string::npos; }

 private:
  int* field_;
  std::string text_;
};

}  // namespace zt::ui
