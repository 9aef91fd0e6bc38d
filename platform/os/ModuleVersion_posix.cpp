/*
 * Reads the version block that a module carries in its own ELF section and looks up single values
 * in it. libelf is set up once per process, then the file is opened, checked to be a regular ELF
 * file, and its section headers are walked by name. The matching section is checked against the
 * file's real size, and its raw bytes are split into key/value pairs after a magic marker.
 * moduleVersionValue then searches those pairs.
 */
#include "platform/os/ModuleVersion.h"

#include <fcntl.h>
#include <gelf.h>
#include <libelf.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>

#include "platform/os/LastError.h"
#include "platform/os/UniqueFd.h"

namespace zt::os {

namespace {

constexpr char kSectionName[] = ".zt_version";
constexpr char kMagic[] = "ZTVERSION1";  // followed by its NUL in the block

// Ends the libelf descriptor on scope exit, so that each early return in readModuleVersionBlock
// releases it.
class ElfHandle {
 public:
  explicit ElfHandle(Elf* elf) : elf_(elf) {}
  ~ElfHandle() {
    if (elf_) elf_end(elf_);
  }
  ElfHandle(const ElfHandle&) = delete;
  ElfHandle& operator=(const ElfHandle&) = delete;
  Elf* get() const { return elf_; }

 private:
  Elf* elf_;
};

// elf_version has to run before any other libelf call; call_once makes the first caller on any
// thread do it and caches the answer for every later call.
bool libelfReady() {
  static std::once_flag once;
  static bool ready = false;
  std::call_once(once, [] { ready = elf_version(EV_CURRENT) != EV_NONE; });
  return ready;
}

// Splits the raw section bytes; every entry must be NUL-terminated inside the
// section and hold a "=". Trailing NULs (the array's own terminator, padding)
// end the block.
bool parseBlock(const char* data, size_t size, ModuleVersionEntries& entries) {
  const size_t magicSize = sizeof(kMagic);  // with its NUL
  // Example: the bytes "ZTVERSION1", NUL, "a=1", NUL, "b=", NUL, NUL (19 bytes) start entries at
  // 11, yield ("a","1") at 11 and ("b","") at 15, and the last NUL at 18 ends the loop at 19.
  if (size < magicSize || std::memcmp(data, kMagic, magicSize) != 0) return false;
  size_t pos = magicSize;
  while (pos < size) {
    const void* end = std::memchr(data + pos, '\0', size - pos);
    if (!end) return false;  // an entry running off the end of the section
    size_t len = static_cast<const char*>(end) - (data + pos);
    // Empty runs are skipped one byte at a time, so NULs may also sit between entries, not only
    // after the last one.
    if (len == 0) {
      ++pos;
      continue;
    }
    std::string entry(data + pos, len);
    size_t eq = entry.find('=');
    // The key must not be empty, but the value may be; only the first "=" splits, so "k=a=b" gives
    // the value "a=b".
    if (eq == std::string::npos || eq == 0) return false;
    // Duplicate keys are all kept, in section order.
    entries.emplace_back(entry.substr(0, eq), entry.substr(eq + 1));
    pos += len + 1;
  }
  return true;
}

}  // namespace

bool readModuleVersionBlock(const std::string& path, ModuleVersionEntries& entries) {
  // Cleared first so that every failure leaves the caller with no entries; parsing goes into a
  // separate vector for the same reason.
  entries.clear();
  if (!libelfReady()) return false;
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) {
    setLastErrorFromErrno(errno);
    return false;
  }
  struct stat st;
  // Refuses devices, FIFOs and folders before libelf is asked to read them.
  if (fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
    setLastError(kErrorInvalidData);
    return false;
  }
  const uint64_t fileSize = static_cast<uint64_t>(st.st_size);

  // Declared after fd, so it is destroyed first and the descriptor stays open for as long as
  // libelf reads through it.
  ElfHandle elf(elf_begin(fd.get(), ELF_C_READ, nullptr));
  if (!elf.get() || elf_kind(elf.get()) != ELF_K_ELF) {
    setLastError(kErrorInvalidData);
    return false;
  }
  size_t shstrndx = 0;
  if (elf_getshdrstrndx(elf.get(), &shstrndx) != 0) {
    setLastError(kErrorInvalidData);
    return false;
  }
  // Only the first section with the wanted name is considered: any problem with it breaks out of
  // the loop to kErrorInvalidData rather than going on to look for another.
  for (Elf_Scn* scn = elf_nextscn(elf.get(), nullptr); scn; scn = elf_nextscn(elf.get(), scn)) {
    GElf_Shdr shdr;
    if (!gelf_getshdr(scn, &shdr)) break;
    const char* name = elf_strptr(elf.get(), shstrndx, shdr.sh_name);
    if (!name || std::strcmp(name, kSectionName) != 0) continue;
    // libelf checks much of this itself; the file's own size is the last word.
    if (shdr.sh_type == SHT_NOBITS || shdr.sh_offset > fileSize ||
        shdr.sh_size > fileSize - shdr.sh_offset) {
      // sh_offset is compared first, so fileSize - sh_offset cannot wrap below zero in the size
      // check.
      break;
    }
    Elf_Data* data = elf_rawdata(scn, nullptr);
    // elf_rawdata gives the bytes untranslated; the size has to equal the header's so that
    // parseBlock sees the whole section.
    if (!data || !data->d_buf || data->d_size != shdr.sh_size) break;
    ModuleVersionEntries parsed;
    if (!parseBlock(static_cast<const char*>(data->d_buf), data->d_size, parsed)) break;
    entries = std::move(parsed);
    return true;
  }
  setLastError(kErrorInvalidData);
  return false;
}

// Linear search that returns the first match; an empty result stands for both a missing key and an
// empty value.
std::string moduleVersionValue(const ModuleVersionEntries& entries, const std::string& key) {
  for (const auto& [k, v] : entries) {
    if (k == key) return v;
  }
  return "";
}

}  // namespace zt::os
