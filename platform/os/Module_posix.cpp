#include "platform/os/Module.h"

#include <dlfcn.h>
#include <unistd.h>

#include <string>
#include <utility>

namespace zt::os {

namespace {

// dlerror() keeps one text per thread, but other threads may call dlopen at
// the same time through other code; taking the text right after the call, on
// the same thread, is what makes it ours.
std::string takeDlError() {
  const char* text = dlerror();
  return text ? text : "unknown loader error";
}

// The folder this library was loaded from, with its "/"; empty when the
// loader does not say.
std::string ownFolder() {
  Dl_info info{};
  if (dladdr(reinterpret_cast<const void*>(&takeDlError), &info) == 0 || !info.dli_fname) {
    return "";
  }
  const std::string path = info.dli_fname;
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? "" : path.substr(0, slash + 1);
}

}  // namespace

Module::~Module() { close(); }

Module::Module(Module&& other) noexcept
    : handle_(std::exchange(other.handle_, nullptr)),
      file_(other.file_.release()),
      error_(std::move(other.error_)) {}

Module& Module::operator=(Module&& other) noexcept {
  if (this != &other) {
    close();
    handle_ = std::exchange(other.handle_, nullptr);
    file_.reset(other.file_.release());
    error_ = std::move(other.error_);
  }
  return *this;
}

bool Module::open(const std::string& path) {
  close();
  error_.clear();
  if (path.empty()) {
    // dlopen("") would hand out the main program.
    error_ = "empty module path";
    return false;
  }
  // A name without "/" would be searched on the library path; a module is
  // always loaded from the file it names.
  std::string name = path.find('/') == std::string::npos ? "./" + path : path;
  handle_ = dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle_) {
    error_ = takeDlError();
    return false;
  }
  return true;
}

bool Module::openLibrary(const std::string& fileName) {
  close();
  error_.clear();
  if (fileName.empty() || fileName.find('/') != std::string::npos) {
    error_ = "not a library file name: " + fileName;
    return false;
  }
  // One of the system's own libraries lies beside this one, and is named by
  // that path: dlopen's own search starts from the run path of its caller,
  // which a dlopen wrapped by another library (a sanitizer's) hides. Any
  // other goes through the loader's search.
  const std::string beside = ownFolder() + fileName;
  const std::string& name =
      beside != fileName && ::access(beside.c_str(), F_OK) == 0 ? beside : fileName;
  handle_ = dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle_) {
    error_ = takeDlError();
    return false;
  }
  return true;
}

bool Module::open(UniqueFd&& file) {
  close();
  error_.clear();
  if (!file.valid()) {
    error_ = "no module file";
    return false;
  }
  // The loader opens the name anew, which reaches the very file held.
  const std::string name = "/proc/self/fd/" + std::to_string(file.get());
  handle_ = dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle_) {
    error_ = takeDlError();
    return false;
  }
  file_.reset(file.release());
  return true;
}

void* Module::symbol(const char* name) const {
  if (!handle_ || !name) return nullptr;
  return dlsym(handle_, name);
}

void Module::close() {
  if (handle_) {
    dlclose(handle_);
    handle_ = nullptr;
  }
  file_.reset();
}

}  // namespace zt::os
