#pragma once

#include <string>

#include "platform/Export.h"

namespace zt::os {

// File name suffix of a loadable module (plug-ins, resolvers).
constexpr const char kModuleSuffix[] = ".so";

// Owns one loaded module (dlopen with RTLD_NOW | RTLD_LOCAL, so that byte
// copies of one module keep separate state). Closed when the object goes away.
// Move-only; one owner at a time, not shared between threads while it changes.
class ZT_PLATFORM_API Module {
 public:
  Module() = default;
  ~Module();
  Module(Module&& other) noexcept;
  Module& operator=(Module&& other) noexcept;
  Module(const Module&) = delete;
  Module& operator=(const Module&) = delete;

  // Loads `path` (a module already held is closed first). False with
  // errorText() set when the module cannot be loaded.
  bool open(const std::string& path);
  // The address of `name`, or null when the module does not define it.
  void* symbol(const char* name) const;
  void close();

  bool isOpen() const { return handle_ != nullptr; }
  // The loader's text of the last failed open.
  const std::string& errorText() const { return error_; }

 private:
  void* handle_ = nullptr;
  std::string error_;
};

}  // namespace zt::os
