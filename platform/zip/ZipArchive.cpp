#include "platform/zip/ZipArchive.h"

#include <malloc.h>
#include <sys/stat.h>
#include <zip.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <string_view>
#include <vector>

#include "platform/os/FileWriting.h"
#include "platform/os/LastError.h"

namespace zt::zip {

namespace {

zip_uint16_t libraryMethod(Encryption method) {
  switch (method) {
    case Encryption::kClassic:
      return ZIP_EM_TRAD_PKWARE;
    case Encryption::kAes128:
      return ZIP_EM_AES_128;
    case Encryption::kAes256:
      return ZIP_EM_AES_256;
    case Encryption::kNone:
      break;
  }
  return ZIP_EM_NONE;
}

std::string openErrorText(int code) {
  zip_error_t error;
  zip_error_init_with_code(&error, code);
  std::string text = zip_error_strerror(&error);
  zip_error_fini(&error);
  return text;
}

// The library sets up and frees its compression state (a few hundred KB) for
// every entry. With the allocator's default thresholds each entry then maps,
// faults in and returns that memory again, which costs more than the
// compression itself; fixed thresholds keep it in the heap for the next entry.
void keepEntryBuffersInTheHeap() {
  static std::once_flag once;
  std::call_once(once, [] {
    mallopt(M_MMAP_THRESHOLD, 1 << 20);
    mallopt(M_TRIM_THRESHOLD, 4 << 20);
  });
}

}  // namespace

bool encryptionSupported(Encryption method) {
  if (method == Encryption::kNone) return true;
  return zip_encryption_method_supported(libraryMethod(method), 1) != 0;
}

struct Archive::ProgressState {
  Progress callback;
  int last = -1;
};

Archive::Archive(struct ::zip* za) : za_(za), progress_(std::make_unique<ProgressState>()) {}

Archive::~Archive() {
  if (za_) zip_discard(za_);
}

std::unique_ptr<Archive> Archive::open(const std::string& path, Mode mode, std::string& err) {
  keepEntryBuffersInTheHeap();
  int flags = 0;
  if (mode == Mode::kRead) flags = ZIP_RDONLY;
  if (mode == Mode::kCreate) flags = ZIP_CREATE | ZIP_TRUNCATE;
  int code = 0;
  struct ::zip* za = zip_open(path.c_str(), flags, &code);
  if (!za) {
    err = openErrorText(code);
    return nullptr;
  }
  return std::unique_ptr<Archive>(new Archive(za));
}

int64_t Archive::entryCount() const { return zip_get_num_entries(za_, 0); }

std::string Archive::entryName(int64_t index) const {
  // The guess gives UTF-8 both for names flagged as UTF-8 and for CP437 ones.
  const char* name = zip_get_name(za_, static_cast<zip_uint64_t>(index), ZIP_FL_ENC_GUESS);
  return name ? std::string(name) : std::string();
}

bool Archive::isFolder(int64_t index) const {
  const std::string name = entryName(index);
  return !name.empty() && name.back() == '/';
}

bool Archive::isSymbolicLink(int64_t index) const {
  zip_uint8_t opsys = 0;
  zip_uint32_t attributes = 0;
  if (zip_file_get_external_attributes(za_, static_cast<zip_uint64_t>(index), 0, &opsys,
                                       &attributes) != 0) {
    return false;
  }
  return opsys == ZIP_OPSYS_UNIX && ((attributes >> 16) & S_IFMT) == S_IFLNK;
}

int64_t Archive::locate(const std::string& name) const {
  // Names keep the case they were stored with; a lookup that differs only in
  // case finds the entry as well, as on the file systems the names come from.
  const zip_int64_t exact = zip_name_locate(za_, name.c_str(), 0);
  if (exact >= 0) return exact;
  return zip_name_locate(za_, name.c_str(), ZIP_FL_NOCASE);
}

bool Archive::remove(int64_t index, std::string& err) {
  if (zip_delete(za_, static_cast<zip_uint64_t>(index)) == 0) return true;
  err = zip_strerror(za_);
  return false;
}

bool Archive::addSource(const std::string& entryName, zip_source_t* source, std::string& err) {
  const zip_int64_t index = zip_file_add(za_, entryName.c_str(), source, ZIP_FL_ENC_UTF_8);
  if (index < 0) {
    err = zip_strerror(za_);
    zip_source_free(source);
    return false;
  }
  // The library's default is the slowest level; 6 is zlib's and Info-ZIP's
  // default, which other archivers produce too.
  if (zip_set_file_compression(za_, static_cast<zip_uint64_t>(index), ZIP_CM_DEFLATE, 6) != 0) {
    err = zip_strerror(za_);
    return false;
  }
  if (method_ != Encryption::kNone &&
      zip_file_set_encryption(za_, static_cast<zip_uint64_t>(index), libraryMethod(method_),
                              password_.c_str()) != 0) {
    err = zip_strerror(za_);
    return false;
  }
  return true;
}

bool Archive::addFile(const std::string& entryName, const std::string& path, std::string& err) {
  // The library opens the file only when it writes; a file that is not there
  // must fail now, while the caller can still say which one.
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) {
    err = std::string(std::strerror(errno)) + ": " + path;
    return false;
  }
  if (!S_ISREG(st.st_mode)) {
    err = "Not a file: " + path;
    return false;
  }
  zip_source_t* source = zip_source_file(za_, path.c_str(), 0, 0);
  if (!source) {
    err = zip_strerror(za_);
    return false;
  }
  return addSource(entryName, source, err);
}

bool Archive::addText(const std::string& entryName, const std::string& text, std::string& err) {
  // The source copies nothing: the text lives with the archive until it is written.
  texts_.push_back(std::make_unique<std::string>(text));
  const std::string& data = *texts_.back();
  zip_source_t* source = zip_source_buffer(za_, data.data(), data.size(), 0);
  if (!source) {
    err = zip_strerror(za_);
    return false;
  }
  return addSource(entryName, source, err);
}

bool Archive::setEncryption(Encryption method, const std::string& password, std::string& err) {
  if (method == Encryption::kNone || password.empty()) {
    method_ = Encryption::kNone;
    password_.clear();
    return true;
  }
  if (!encryptionSupported(method)) {
    err = "Encryption method not supported";
    return false;
  }
  method_ = method;
  password_ = password;
  return true;
}

void Archive::setReadPassword(const std::string& password) {
  zip_set_default_password(za_, password.empty() ? nullptr : password.c_str());
}

void Archive::setProgress(Progress progress) {
  progress_->callback = std::move(progress);
  progress_->last = -1;
  if (!progress_->callback) {
    zip_register_progress_callback_with_state(za_, 0.0, nullptr, nullptr, nullptr);
    return;
  }
  auto call = [](zip_t*, double done, void* data) {
    auto* state = static_cast<ProgressState*>(data);
    const int percent = static_cast<int>(done * 100.0 + 1e-9);
    if (percent == state->last) return;
    state->last = percent;
    state->callback(percent);
  };
  zip_register_progress_callback_with_state(za_, 0.005, call, nullptr, progress_.get());
}

bool Archive::readEntry(int64_t index, const std::function<bool(const char*, size_t)>& sink,
                        std::string& err) {
  zip_file_t* file = zip_fopen_index(za_, static_cast<zip_uint64_t>(index), 0);
  if (!file) {
    err = zip_strerror(za_);
    return false;
  }
  std::vector<char> buffer(1 << 16);
  bool ok = true;
  for (;;) {
    const zip_int64_t n = zip_fread(file, buffer.data(), buffer.size());
    if (n < 0) {
      // A damaged entry shows only here (its checksum is checked at the end).
      err = zip_file_strerror(file);
      ok = false;
      break;
    }
    if (n == 0) break;
    if (!sink(buffer.data(), static_cast<size_t>(n))) {
      ok = false;
      break;
    }
  }
  zip_fclose(file);
  return ok;
}

bool Archive::readText(int64_t index, std::string& out, std::string& err) {
  out.clear();
  return readEntry(
      index,
      [&out](const char* data, size_t size) {
        out.append(data, size);
        return true;
      },
      err);
}

bool Archive::extractToFile(int64_t index, const std::string& path, uint32_t mode,
                            std::string& err) {
  // A failed file operation in the system's words, with the path.
  auto fileError = [&err, &path] {
    std::string text = os::systemErrorText(os::lastError());
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    err = text + ": " + path;
    return false;
  };
  os::TemporaryFile temp;
  if (!temp.createBeside(path)) return fileError();
  bool writeFailed = false;
  const bool read = readEntry(
      index,
      [&temp, &writeFailed](const char* data, size_t size) {
        if (temp.write(std::string_view(data, size))) return true;
        writeFailed = true;
        return false;
      },
      err);
  if (writeFailed) return fileError();
  if (!read) return false;
  if (!temp.setMode(mode & ~static_cast<uint32_t>(S_ISUID | S_ISGID | S_ISVTX)) ||
      !temp.publish(os::fileNameOfPath(path), true)) {
    return fileError();
  }
  return true;
}

bool Archive::close(std::string& err) {
  if (zip_close(za_) == 0) {
    za_ = nullptr;
    return true;
  }
  err = zip_strerror(za_);
  zip_discard(za_);
  za_ = nullptr;
  return false;
}

}  // namespace zt::zip
