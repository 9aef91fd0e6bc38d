#pragma once

#include <cstddef>
#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>

namespace zt {

// An immutable text that many operations share (an account, a program, a
// computer, a description): one pointer, copies count references, so that
// a million operations hold a few hundred texts. The counts are plain: the
// texts stay on the thread of the facts that made them.
class AuditText {
 public:
  AuditText() = default;
  AuditText(const char* text) : AuditText(std::string_view(text)) {}
  AuditText(std::string_view text);
  AuditText(const std::string& text) : AuditText(std::string_view(text)) {}
  // Inline: an operation copies several texts, a million operations a log.
  AuditText(const AuditText& other) noexcept : rep_(other.rep_) {
    if (rep_) ++rep_->refs;
  }
  AuditText(AuditText&& other) noexcept : rep_(other.rep_) { other.rep_ = nullptr; }
  AuditText& operator=(const AuditText& other) noexcept {
    AuditText copy(other);
    std::swap(rep_, copy.rep_);
    return *this;
  }
  AuditText& operator=(AuditText&& other) noexcept {
    std::swap(rep_, other.rep_);
    return *this;
  }
  ~AuditText() {
    if (rep_ && --rep_->refs == 0) delete rep_;
  }

  const std::string& str() const { return rep_ ? rep_->text : emptyString(); }
  operator const std::string&() const { return str(); }
  const char* c_str() const { return str().c_str(); }
  bool empty() const { return str().empty(); }
  size_t size() const { return str().size(); }
  size_t find(std::string_view part, size_t from = 0) const { return str().find(part, from); }
  // The same for texts that share one object (interned texts): a key.
  const void* id() const { return rep_; }

  friend bool operator==(const AuditText& a, std::string_view b) { return a.str() == b; }
  friend std::string operator+(const AuditText& a, std::string_view b) {
    std::string out = a.str();
    out += b;
    return out;
  }
  friend std::ostream& operator<<(std::ostream& out, const AuditText& t) { return out << t.str(); }

 private:
  friend class AuditTexts;
  struct Rep {
    explicit Rep(std::string_view t) : text(t) {}
    // Not atomic: a locked add waits for every store before it, and an
    // operation's texts are copied into memory just written.
    uint32_t refs = 1;
    const std::string text;
  };
  static const std::string& emptyString() {
    static const std::string empty;
    return empty;
  }
  Rep* rep_ = nullptr;  // null: the empty text
};

// The texts of one set of facts, each kept once: equal texts come back as
// the same object. Owned by the facts; their thread only.
class AuditTexts {
 public:
  AuditTexts() = default;
  AuditTexts(const AuditTexts&) = delete;
  AuditTexts& operator=(const AuditTexts&) = delete;
  ~AuditTexts();

  AuditText intern(std::string_view text);
  // Forgets the texts that nothing else holds any more.
  void dropUnused();
  size_t size() const { return texts_.size(); }

 private:
  struct Hash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>()(s); }
    size_t operator()(const AuditText& t) const { return (*this)(std::string_view(t.str())); }
  };
  struct Equal {
    using is_transparent = void;
    bool operator()(const AuditText& a, const AuditText& b) const { return a.str() == b.str(); }
    bool operator()(std::string_view a, const AuditText& b) const { return b == a; }
    bool operator()(const AuditText& a, std::string_view b) const { return a == b; }
  };
  std::unordered_set<AuditText, Hash, Equal> texts_;
};

}  // namespace zt
