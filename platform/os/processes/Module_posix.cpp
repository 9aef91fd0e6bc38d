#include "platform/os/processes/Module.h"

#include <dlfcn.h>
#include <elf.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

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

// Bounds for the parts of a module file read before it is loaded: far above
// what any real module has, so that a damaged file costs no great read.
constexpr uint16_t kMostProgramHeaders = 512;
constexpr uint64_t kMostDynamicBytes = 1 << 20;
constexpr uint64_t kMostStringBytes = 16 << 20;

bool readAt(int fd, void* to, uint64_t size, uint64_t offset) {
  char* p = static_cast<char*>(to);
  while (size > 0) {
    const ssize_t n = ::pread(fd, p, size, static_cast<off_t>(offset));
    if (n <= 0) return false;
    p += n;
    size -= static_cast<uint64_t>(n);
    offset += static_cast<uint64_t>(n);
  }
  return true;
}

// What the loader reads of a module's dynamic section to find its libraries.
struct Dependencies {
  std::vector<std::string> needed;
  std::string runPath;
};

// The libraries a 64-bit module of this machine names, and its run path;
// false for anything else or a file that does not hold together, which the
// loader then refuses with its own text.
bool readDependencies(int fd, Dependencies& out) {
  Elf64_Ehdr header;
  if (!readAt(fd, &header, sizeof header, 0) || std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 ||
      header.e_ident[EI_CLASS] != ELFCLASS64 || header.e_ident[EI_DATA] != ELFDATA2LSB ||
      header.e_phentsize != sizeof(Elf64_Phdr) || header.e_phnum > kMostProgramHeaders) {
    return false;
  }
  std::vector<Elf64_Phdr> segments(header.e_phnum);
  if (!readAt(fd, segments.data(), segments.size() * sizeof(Elf64_Phdr), header.e_phoff)) {
    return false;
  }
  const Elf64_Phdr* dynamic = nullptr;
  for (const Elf64_Phdr& p : segments) {
    if (p.p_type == PT_DYNAMIC) dynamic = &p;
  }
  if (!dynamic || dynamic->p_filesz > kMostDynamicBytes) return false;
  std::vector<Elf64_Dyn> entries(dynamic->p_filesz / sizeof(Elf64_Dyn));
  if (!readAt(fd, entries.data(), entries.size() * sizeof(Elf64_Dyn), dynamic->p_offset)) {
    return false;
  }
  uint64_t strtab = 0;
  uint64_t strsz = 0;
  std::vector<uint64_t> neededAt;
  uint64_t runPathAt = UINT64_MAX;
  for (const Elf64_Dyn& d : entries) {
    if (d.d_tag == DT_NULL) break;
    if (d.d_tag == DT_STRTAB) strtab = d.d_un.d_ptr;
    if (d.d_tag == DT_STRSZ) strsz = d.d_un.d_val;
    if (d.d_tag == DT_NEEDED) neededAt.push_back(d.d_un.d_val);
    // RUNPATH wins over RPATH, as for the loader.
    if (d.d_tag == DT_RUNPATH || (d.d_tag == DT_RPATH && runPathAt == UINT64_MAX)) {
      runPathAt = d.d_un.d_val;
    }
  }
  // The string table is named by its address once loaded: the segment that
  // holds it gives its place in the file.
  uint64_t strOffset = UINT64_MAX;
  for (const Elf64_Phdr& p : segments) {
    if (p.p_type == PT_LOAD && strtab >= p.p_vaddr && strtab - p.p_vaddr < p.p_filesz &&
        strsz <= p.p_filesz - (strtab - p.p_vaddr)) {
      strOffset = p.p_offset + (strtab - p.p_vaddr);
    }
  }
  if (strOffset == UINT64_MAX || strsz == 0 || strsz > kMostStringBytes) return false;
  std::string strings(strsz, '\0');
  if (!readAt(fd, strings.data(), strsz, strOffset)) return false;
  const auto stringAt = [&](uint64_t at) {
    return at < strings.size() ? std::string(strings.c_str() + at) : std::string();
  };
  for (uint64_t at : neededAt) out.needed.push_back(stringAt(at));
  if (runPathAt != UINT64_MAX) out.runPath = stringAt(runPathAt);
  return true;
}

// One folder of a run path with "$ORIGIN" (or "${ORIGIN}") put in.
std::string withOrigin(std::string folder, const std::string& origin) {
  for (const char* token : {"${ORIGIN}", "$ORIGIN"}) {
    for (size_t at = folder.find(token); at != std::string::npos; at = folder.find(token, at)) {
      folder.replace(at, std::strlen(token), origin);
      at += origin.size();
    }
  }
  return folder;
}

// Loads each library of `deps` found along its run path (as resolved from
// `origin`) by its full path, so that loading the module then finds it
// already there by its name. What is not found there is left to the loader's
// own search (the system's libraries).
std::vector<void*> loadDependencies(const Dependencies& deps, std::string origin) {
  while (origin.size() > 1 && origin.back() == '/') origin.pop_back();
  std::vector<std::string> folders;
  size_t start = 0;
  while (start <= deps.runPath.size()) {
    size_t colon = deps.runPath.find(':', start);
    if (colon == std::string::npos) colon = deps.runPath.size();
    if (colon > start)
      folders.push_back(withOrigin(deps.runPath.substr(start, colon - start), origin));
    start = colon + 1;
  }
  std::vector<void*> handles;
  for (const std::string& name : deps.needed) {
    if (name.empty() || name.find('/') != std::string::npos) continue;
    for (const std::string& folder : folders) {
      const std::string path = folder + "/" + name;
      if (::access(path.c_str(), F_OK) != 0) continue;
      // One that fails is left to the module's own load to name.
      if (void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL)) {
        handles.push_back(handle);
      } else {
        dlerror();
      }
      break;
    }
  }
  return handles;
}

}  // namespace

Module::~Module() { close(); }

Module::Module(Module&& other) noexcept
    : handle_(std::exchange(other.handle_, nullptr)),
      file_(other.file_.release()),
      needed_(std::move(other.needed_)),
      error_(std::move(other.error_)) {}

Module& Module::operator=(Module&& other) noexcept {
  if (this != &other) {
    close();
    handle_ = std::exchange(other.handle_, nullptr);
    file_.reset(other.file_.release());
    needed_ = std::move(other.needed_);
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

bool Module::open(UniqueFd&& file, const std::string& origin) {
  close();
  error_.clear();
  if (!file.valid()) {
    error_ = "no module file";
    return false;
  }
  // Loaded by its descriptor's name, the module's "$ORIGIN" is /proc/self/fd:
  // the libraries it finds beside its original are loaded for it first.
  Dependencies deps;
  if (!origin.empty() && readDependencies(file.get(), deps)) {
    needed_ = loadDependencies(deps, origin);
  }
  // The loader opens the name anew, which reaches the very file held.
  const std::string name = "/proc/self/fd/" + std::to_string(file.get());
  handle_ = dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle_) {
    error_ = takeDlError();
    closeNeeded();
    return false;
  }
  file_.reset(file.release());
  return true;
}

void* Module::symbol(const char* name) const {
  if (!handle_ || !name) return nullptr;
  return dlsym(handle_, name);
}

void Module::closeNeeded() {
  for (auto it = needed_.rbegin(); it != needed_.rend(); ++it) dlclose(*it);
  needed_.clear();
}

void Module::close() {
  if (handle_) {
    dlclose(handle_);
    handle_ = nullptr;
  }
  // After the module, which holds them by name.
  closeNeeded();
  file_.reset();
}

}  // namespace zt::os
