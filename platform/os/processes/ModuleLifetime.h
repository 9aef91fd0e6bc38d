#pragma once

#include <utility>

namespace zt::os {

namespace module_lifetime_detail {
// One flag per module: every module is built with hidden symbols, so each
// shared object that includes this header has its own. The dynamic loader runs
// a module's finalisers before its static destructors when dlclose unloads it,
// and after them when the process ends.
inline bool g_unloading = false;
[[gnu::destructor]] inline void markUnloading() { g_unloading = true; }
}  // namespace module_lifetime_detail

// True inside a static destructor of the calling module while dlclose unloads
// it; false while the process ends.
inline bool moduleUnloading() { return module_lifetime_detail::g_unloading; }

// Owns one object for as long as its module is loaded. While the process ends
// the object is kept, as other threads may still use it then; when the module
// is unloaded no code of it runs any more, and the object is freed, so that
// loading and unloading the module again and again leaves nothing behind.
// Meant as a function-local static; the object is made with it.
template <class T>
class ModuleLifetime {
 public:
  template <class... Args>
  explicit ModuleLifetime(Args&&... args) : object_(new T(std::forward<Args>(args)...)) {}
  ~ModuleLifetime() {
    if (moduleUnloading()) delete object_;
  }
  ModuleLifetime(const ModuleLifetime&) = delete;
  ModuleLifetime& operator=(const ModuleLifetime&) = delete;

  T& operator*() const { return *object_; }
  T* operator->() const { return object_; }

 private:
  T* const object_;
};

}  // namespace zt::os
