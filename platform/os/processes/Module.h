#pragma once

#include <string>
#include <vector>

#include "platform/Export.h"
#include "platform/os/files/UniqueFd.h"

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
  // Loads one of the system's own shared libraries by its file name
  // ("libztSupport.so") from the folder of the platform libraries, or another
  // library ("libzip.so.4") as the programs find the libraries they link. For
  // a program that needs it only on some of its paths.
  bool openLibrary(const std::string& fileName);
  // Loads the open module file `file`, whatever name it has by now, and holds
  // the descriptor until the module is closed. With an `origin`, the file is
  // loaded as though it lay in that folder: the libraries it needs are looked
  // for along its run path with "$ORIGIN" standing for `origin`, so that a
  // byte copy kept elsewhere finds what its original finds beside it.
  bool open(UniqueFd&& file, const std::string& origin = std::string());
  // The address of `name`, or null when the module does not define it.
  void* symbol(const char* name) const;
  // `out` set to the function `name`, of the type the caller declares; false
  // when the module does not define it.
  template <typename F>
  bool resolve(const char* name, F& out) const {
    out = reinterpret_cast<F>(symbol(name));
    return out != nullptr;
  }
  void close();

  bool isOpen() const { return handle_ != nullptr; }
  // The loader's text of the last failed open.
  const std::string& errorText() const { return error_; }

 private:
  void closeNeeded();

  void* handle_ = nullptr;
  // Of a module loaded from a descriptor: its "/proc/self/fd/N" name must stay
  // unique while loaded, or the loader hands out this module for a later file.
  UniqueFd file_;
  // The libraries loaded for a module opened with an origin, closed after it.
  std::vector<void*> needed_;
  std::string error_;
};

}  // namespace zt::os
