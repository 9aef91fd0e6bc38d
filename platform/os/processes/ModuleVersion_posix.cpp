#include "platform/os/processes/ModuleVersion.h"

#include <fcntl.h>
#include <gelf.h>
#include <libelf.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/os/files/UniqueFd.h"
#include "platform/os/processes/Module.h"
#include "platform/os/system/LastError.h"

namespace zt::os {

namespace {

constexpr char kSectionName[] = ".zt_version";
constexpr char kMagic[] = "ZTVERSION1";  // followed by its NUL in the block

// libelf is loaded when a block is first read, never unloaded: mapping it
// (and the zlib it pulls in) cost every start of every program of the
// system, most of which read no block.
struct LibElf {
  decltype(&elf_version) version = nullptr;
  decltype(&elf_begin) begin = nullptr;
  decltype(&elf_end) end = nullptr;
  decltype(&elf_kind) kind = nullptr;
  decltype(&elf_getshdrstrndx) getshdrstrndx = nullptr;
  decltype(&elf_nextscn) nextscn = nullptr;
  decltype(&gelf_getshdr) getshdr = nullptr;
  decltype(&elf_strptr) strptr = nullptr;
  decltype(&elf_rawdata) rawdata = nullptr;
};

// Null when the library or one of its calls is missing.
const LibElf* libelf() {
  static const LibElf* const loaded = []() -> const LibElf* {
    static Module& library = *new Module;
    if (!library.openLibrary("libelf.so.1")) return nullptr;
    static LibElf calls;
    const bool found = library.resolve("elf_version", calls.version) &&
                       library.resolve("elf_begin", calls.begin) &&
                       library.resolve("elf_end", calls.end) &&
                       library.resolve("elf_kind", calls.kind) &&
                       library.resolve("elf_getshdrstrndx", calls.getshdrstrndx) &&
                       library.resolve("elf_nextscn", calls.nextscn) &&
                       library.resolve("gelf_getshdr", calls.getshdr) &&
                       library.resolve("elf_strptr", calls.strptr) &&
                       library.resolve("elf_rawdata", calls.rawdata);
    if (!found || calls.version(EV_CURRENT) == EV_NONE) return nullptr;
    return &calls;
  }();
  return loaded;
}

class ElfHandle {
 public:
  ElfHandle(const LibElf& lib, Elf* elf) : lib_(lib), elf_(elf) {}
  ~ElfHandle() {
    if (elf_) lib_.end(elf_);
  }
  ElfHandle(const ElfHandle&) = delete;
  ElfHandle& operator=(const ElfHandle&) = delete;
  Elf* get() const { return elf_; }

 private:
  const LibElf& lib_;
  Elf* elf_;
};

// Splits the raw section bytes; every entry must be NUL-terminated inside the
// section and hold a "=". Trailing NULs (the array's own terminator, padding)
// end the block.
bool parseBlock(const char* data, size_t size, ModuleVersionEntries& entries) {
  const size_t magicSize = sizeof(kMagic);  // with its NUL
  if (size < magicSize || std::memcmp(data, kMagic, magicSize) != 0) return false;
  size_t pos = magicSize;
  while (pos < size) {
    const void* end = std::memchr(data + pos, '\0', size - pos);
    if (!end) return false;  // an entry running off the end of the section
    size_t len = static_cast<const char*>(end) - (data + pos);
    if (len == 0) {
      ++pos;
      continue;
    }
    std::string entry(data + pos, len);
    size_t eq = entry.find('=');
    if (eq == std::string::npos || eq == 0) return false;
    entries.emplace_back(entry.substr(0, eq), entry.substr(eq + 1));
    pos += len + 1;
  }
  return true;
}

}  // namespace

bool readModuleVersionBlock(const std::string& path, ModuleVersionEntries& entries) {
  entries.clear();
  const LibElf* lib = libelf();
  if (!lib) return false;
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) {
    setLastErrorFromErrno(errno);
    return false;
  }
  struct stat st;
  if (fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
    setLastError(kErrorInvalidData);
    return false;
  }
  const uint64_t fileSize = static_cast<uint64_t>(st.st_size);

  ElfHandle elf(*lib, lib->begin(fd.get(), ELF_C_READ, nullptr));
  if (!elf.get() || lib->kind(elf.get()) != ELF_K_ELF) {
    setLastError(kErrorInvalidData);
    return false;
  }
  size_t shstrndx = 0;
  if (lib->getshdrstrndx(elf.get(), &shstrndx) != 0) {
    setLastError(kErrorInvalidData);
    return false;
  }
  for (Elf_Scn* scn = lib->nextscn(elf.get(), nullptr); scn; scn = lib->nextscn(elf.get(), scn)) {
    GElf_Shdr shdr;
    if (!lib->getshdr(scn, &shdr)) break;
    const char* name = lib->strptr(elf.get(), shstrndx, shdr.sh_name);
    if (!name || std::strcmp(name, kSectionName) != 0) continue;
    // libelf checks much of this itself; the file's own size is the last word.
    if (shdr.sh_type == SHT_NOBITS || shdr.sh_offset > fileSize ||
        shdr.sh_size > fileSize - shdr.sh_offset) {
      break;
    }
    Elf_Data* data = lib->rawdata(scn, nullptr);
    if (!data || !data->d_buf || data->d_size != shdr.sh_size) break;
    ModuleVersionEntries parsed;
    if (!parseBlock(static_cast<const char*>(data->d_buf), data->d_size, parsed)) break;
    entries = std::move(parsed);
    return true;
  }
  setLastError(kErrorInvalidData);
  return false;
}

std::string moduleVersionValue(const ModuleVersionEntries& entries, const std::string& key) {
  for (const auto& [k, v] : entries) {
    if (k == key) return v;
  }
  return "";
}

}  // namespace zt::os
