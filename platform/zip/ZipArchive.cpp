#include "platform/zip/ZipArchive.h"

#include <fcntl.h>
#include <malloc.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/os/files/ConfinedPaths.h"
#include "platform/os/files/FileWriting.h"
#include "platform/os/files/UniqueFd.h"
#include "platform/os/system/LastError.h"
#include "platform/os/system/Utf8.h"
#include "platform/zip/ZipKit.h"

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
  kit().zip_error_init_with_code(&error, code);
  std::string text = kit().zip_error_strerror(&error);
  kit().zip_error_fini(&error);
  return text;
}

// A failed file operation in the system's words, with the path.
std::string lastErrorText(const std::string& path) {
  std::string text = os::systemErrorText(os::lastError());
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text + ": " + path;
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

// What the sources of ours have in common towards the library: the one entry
// point it calls, which frees the source with FREE and lets nothing leave
// through its C frames, and the error it asks for after a -1. `Source`
// derives from this and answers command().
template <typename Source>
class LibrarySource {
 public:
  static zip_int64_t call(void* self, void* data, zip_uint64_t len, zip_source_cmd_t cmd) {
    auto* source = static_cast<Source*>(self);
    if (cmd == ZIP_SOURCE_FREE) {
      delete source;
      return 0;
    }
    try {
      return source->command(data, len, cmd);
    } catch (...) {
      return source->fail(ZIP_ER_INTERNAL, 0);
    }
  }

 protected:
  LibrarySource() { kit().zip_error_init(&error_); }
  ~LibrarySource() { kit().zip_error_fini(&error_); }
  LibrarySource(const LibrarySource&) = delete;
  LibrarySource& operator=(const LibrarySource&) = delete;

  zip_int64_t fail(int code, int systemError) {
    kit().zip_error_set(&error_, code, systemError);
    return -1;
  }

  zip_error_t error_;
};

// The data of a file added to an archive, which the library asks for only
// when close() writes it. The file is opened then by the same link rule as at
// add time and must be the very file seen then, so that a name swapped
// meanwhile (for a link to a file its planter could not read) puts nothing of
// the other file into the archive. The descriptor lives from OPEN to CLOSE:
// the library reads one entry at a time, so a folder of thousands of files
// holds one. Size, time and mode are those seen at add time, and no more than
// that size is read (unless it was 0), as the library's own file source does.
// Owned by the library, which frees it with FREE; the archive's thread only.
class FileSource : public LibrarySource<FileSource> {
 public:
  FileSource(std::string root, std::string path, const struct stat& seen, std::string& refusal)
      : root_(std::move(root)),
        path_(std::move(path)),
        device_(seen.st_dev),
        inode_(seen.st_ino),
        size_(static_cast<zip_uint64_t>(seen.st_size)),
        mtime_(seen.st_mtime),
        mode_(seen.st_mode),
        refusal_(refusal) {}

 private:
  friend class LibrarySource<FileSource>;

  zip_int64_t command(void* data, zip_uint64_t len, zip_source_cmd_t cmd) {
    switch (cmd) {
      case ZIP_SOURCE_OPEN:
        return open();
      case ZIP_SOURCE_READ:
        return read(data, len);
      case ZIP_SOURCE_CLOSE:
        fd_.reset();
        return 0;
      case ZIP_SOURCE_STAT: {
        if (len < sizeof(zip_stat_t)) return fail(ZIP_ER_INVAL, 0);
        auto* st = static_cast<zip_stat_t*>(data);
        kit().zip_stat_init(st);
        st->size = size_;
        st->mtime = mtime_;
        st->valid = ZIP_STAT_SIZE | ZIP_STAT_MTIME;
        return sizeof(zip_stat_t);
      }
      case ZIP_SOURCE_GET_FILE_ATTRIBUTES: {
        if (len < sizeof(zip_file_attributes_t)) return fail(ZIP_ER_INVAL, 0);
        auto* attributes = static_cast<zip_file_attributes_t*>(data);
        kit().zip_file_attributes_init(attributes);
        attributes->valid =
            ZIP_FILE_ATTRIBUTES_HOST_SYSTEM | ZIP_FILE_ATTRIBUTES_EXTERNAL_FILE_ATTRIBUTES;
        attributes->host_system = ZIP_OPSYS_UNIX;
        // The Unix mode in the high half, the DOS read-only bit in the low one.
        attributes->external_file_attributes =
            (static_cast<zip_uint32_t>(mode_) << 16) | ((mode_ & S_IWUSR) ? 0u : 1u);
        return sizeof(zip_file_attributes_t);
      }
      case ZIP_SOURCE_ERROR:
        return kit().zip_error_to_data(&error_, data, len);
      case ZIP_SOURCE_SUPPORTS:
        return ZIP_SOURCE_SUPPORTS_READABLE |
               kit().zip_source_make_command_bitmap(ZIP_SOURCE_SUPPORTS,
                                                    ZIP_SOURCE_GET_FILE_ATTRIBUTES, -1);
      default:
        return fail(ZIP_ER_OPNOTSUPP, 0);
    }
  }

  zip_int64_t open() {
    errno = 0;
    fd_ = os::openForReadingBelow(root_, path_);
    if (!fd_.valid()) {
      const int sys = errno ? errno : EIO;
      if (os::lastError() == os::kErrorStoppedOnSymlink) {
        return refuse("Symbolic link of another owner: " + path_);
      }
      return fail(ZIP_ER_OPEN, sys);
    }
    struct stat st;
    if (::fstat(fd_.get(), &st) != 0) return fail(ZIP_ER_OPEN, errno);
    if (st.st_dev != device_ || st.st_ino != inode_) {
      return refuse("File replaced since it was added: " + path_);
    }
    read_ = 0;
    return 0;
  }

  zip_int64_t read(void* data, zip_uint64_t len) {
    // A file empty at add time is read to its end, as the library reads it
    // (so is a file whose size says nothing, as in /proc).
    const size_t want =
        static_cast<size_t>(size_ == 0 ? len : std::min<zip_uint64_t>(len, size_ - read_));
    if (want == 0) return 0;
    for (;;) {
      const ssize_t n = ::read(fd_.get(), data, want);
      if (n >= 0) {
        read_ += static_cast<zip_uint64_t>(n);
        return n;
      }
      if (errno != EINTR) return fail(ZIP_ER_READ, errno);
    }
  }

  // Whatever fails, the descriptor goes at once.
  zip_int64_t fail(int code, int sys) {
    fd_.reset();
    return LibrarySource::fail(code, sys);
  }

  // A file that is not the one added: the archive reports this text for it.
  zip_int64_t refuse(const std::string& text) {
    if (refusal_.empty()) refusal_ = text;
    return fail(ZIP_ER_OPEN, EACCES);
  }

  const std::string root_;
  const std::string path_;
  const dev_t device_;
  const ino_t inode_;
  const zip_uint64_t size_;
  const time_t mtime_;
  const mode_t mode_;
  std::string& refusal_;
  os::UniqueFd fd_;
  zip_uint64_t read_ = 0;
};

}  // namespace

bool encryptionSupported(Encryption method) {
  if (method == Encryption::kNone) return true;
  std::string unused;
  if (!loadKit(unused)) return false;
  return kit().zip_encryption_method_supported(libraryMethod(method), 1) != 0;
}

struct Archive::ProgressState {
  Progress callback;
  int last = -1;
};

namespace {

// The archive file itself as the library sees it when it opens one for change.
// The library's own file source writes the new archive under a name of its own
// and renames it into place after closing it, so a task watching the folder saw
// a new file of another name and then a rename, never a new archive. This one
// writes through os::TemporaryFile: the hidden name that writers that are gone
// leave is removed again, and the file is renamed into place before it is
// closed, so watchers see the close after writing under the archive's name.
// The old archive is read through its own descriptor while the new one is
// written. Every step acts on the name in the folder held since open, so a
// folder swapped for a link meanwhile leads none of them elsewhere. Owned by
// the library, which frees it with FREE; one thread.
class ArchiveFileSource : public LibrarySource<ArchiveFileSource> {
 public:
  // Takes the open folder `folder`. A `replacing` source makes a new archive
  // whatever stands at the name.
  ArchiveFileSource(int folder, std::string name, int permissions, bool replacing)
      : folder_(folder), name_(std::move(name)), permissions_(permissions), replacing_(replacing) {}

 private:
  friend class LibrarySource<ArchiveFileSource>;

  // The errno of the call that failed; fault injection leaves none.
  zip_int64_t failErrno(int code) { return fail(code, errno != 0 ? errno : EIO); }

  zip_int64_t command(void* data, zip_uint64_t len, zip_source_cmd_t cmd) {
    switch (cmd) {
      case ZIP_SOURCE_SUPPORTS:
        return ZIP_SOURCE_SUPPORTS_WRITABLE |
               kit().zip_source_make_command_bitmap(ZIP_SOURCE_ACCEPT_EMPTY, -1);
      case ZIP_SOURCE_ACCEPT_EMPTY:
        // An empty file is no archive, as for the library's own file source.
        return 0;
      case ZIP_SOURCE_ERROR:
        return kit().zip_error_to_data(&error_, data, len);
      case ZIP_SOURCE_STAT:
        return statArchive(data, len);
      case ZIP_SOURCE_OPEN:
        errno = 0;
        // By the read side's link rule, as the files added are read.
        read_ = os::openRegularFileIn(folder_.get(), name_, os::LinkAtName::kFollowByRule);
        return read_.valid() ? 0 : failErrno(ZIP_ER_OPEN);
      case ZIP_SOURCE_READ: {
        const ssize_t n = ::read(read_.get(), data, len);
        return n >= 0 ? n : failErrno(ZIP_ER_READ);
      }
      case ZIP_SOURCE_CLOSE:
        read_.reset();
        return 0;
      case ZIP_SOURCE_SEEK:
        return seek(read_.get(), data, len, ZIP_ER_SEEK);
      case ZIP_SOURCE_TELL:
        return tell(read_.get());
      case ZIP_SOURCE_BEGIN_WRITE:
        return beginWrite();
      case ZIP_SOURCE_WRITE: {
        if (!write_) return fail(ZIP_ER_INTERNAL, 0);
        errno = 0;
        if (!write_->write(std::string_view(static_cast<const char*>(data), len))) {
          return failErrno(ZIP_ER_WRITE);
        }
        return static_cast<zip_int64_t>(len);
      }
      case ZIP_SOURCE_SEEK_WRITE:
        if (!write_) return fail(ZIP_ER_INTERNAL, 0);
        return seek(write_->fd(), data, len, ZIP_ER_SEEK);
      case ZIP_SOURCE_TELL_WRITE:
        if (!write_) return fail(ZIP_ER_INTERNAL, 0);
        return tell(write_->fd());
      case ZIP_SOURCE_COMMIT_WRITE:
        return commitWrite();
      case ZIP_SOURCE_ROLLBACK_WRITE:
        // The temporary file goes with its owner.
        write_.reset();
        return 0;
      case ZIP_SOURCE_REMOVE:
        // What the library asks for when no entry is left.
        if (::unlinkat(folder_.get(), name_.c_str(), 0) != 0 && errno != ENOENT) {
          return failErrno(ZIP_ER_REMOVE);
        }
        return 0;
      default:
        return fail(ZIP_ER_OPNOTSUPP, 0);
    }
  }

  zip_int64_t statArchive(void* data, zip_uint64_t len) {
    if (len < sizeof(zip_stat_t)) return fail(ZIP_ER_INVAL, 0);
    // A new archive reads nothing of what it replaces (the library would
    // open it all the same, and a link there that the rule refuses would
    // fail it).
    if (replacing_) return fail(ZIP_ER_READ, ENOENT);
    struct stat st;
    if (::fstatat(folder_.get(), name_.c_str(), &st, 0) != 0) {
      // The library takes this code and ENOENT as an archive still to make.
      return failErrno(ZIP_ER_READ);
    }
    // What is no regular file (a FIFO) holds no archive: a new one replaces it.
    if (!S_ISREG(st.st_mode)) return fail(ZIP_ER_READ, ENOENT);
    auto* out = static_cast<zip_stat_t*>(data);
    kit().zip_stat_init(out);
    out->size = static_cast<zip_uint64_t>(st.st_size);
    out->mtime = st.st_mtime;
    out->valid = ZIP_STAT_SIZE | ZIP_STAT_MTIME;
    return sizeof(zip_stat_t);
  }

  zip_int64_t seek(int fd, void* data, zip_uint64_t len, int code) {
    // What the library's ZIP_SOURCE_GET_ARGS does, through the loaded kit.
    if (len < sizeof(zip_source_args_seek_t)) return fail(ZIP_ER_INVAL, 0);
    const auto* args = static_cast<const zip_source_args_seek_t*>(data);
    if (::lseek(fd, args->offset, args->whence) < 0) return failErrno(code);
    return 0;
  }

  zip_int64_t tell(int fd) {
    const off_t at = ::lseek(fd, 0, SEEK_CUR);
    return at >= 0 ? at : failErrno(ZIP_ER_TELL);
  }

  zip_int64_t beginWrite() {
    write_ = std::make_unique<os::TemporaryFile>();
    errno = 0;
    if (!write_->createIn(folder_.get(), name_)) {
      write_.reset();
      return failErrno(ZIP_ER_TMPOPEN);
    }
    return 0;
  }

  // The bits asked for, else a changed archive keeps its permission bits and a
  // new one gets a new file's. Its data is on the disk before it takes the
  // archive's name, so that a power loss never leaves an empty or partial
  // file under that name.
  zip_int64_t commitWrite() {
    if (!write_) return fail(ZIP_ER_INTERNAL, 0);
    struct stat st;
    const mode_t mode = permissions_ >= 0 ? static_cast<mode_t>(permissions_)
                        : ::fstatat(folder_.get(), name_.c_str(), &st, 0) == 0
                            ? (st.st_mode & 07777)
                            : os::newFileMode();
    errno = 0;
    if (!write_->sync()) {
      write_.reset();
      return failErrno(ZIP_ER_WRITE);
    }
    const bool published = write_->setMode(mode) && write_->publish(name_, true);
    write_.reset();
    return published ? 0 : failErrno(ZIP_ER_RENAME);
  }

  const os::UniqueFd folder_;
  const std::string name_;
  const int permissions_;
  const bool replacing_;
  os::UniqueFd read_;
  std::unique_ptr<os::TemporaryFile> write_;
};

}  // namespace

Archive::Archive(struct ::zip* za) : za_(za), progress_(std::make_unique<ProgressState>()) {}

Archive::~Archive() {
  if (za_) kit().zip_discard(za_);
}

std::unique_ptr<Archive> Archive::open(const std::string& path, Mode mode, std::string& err,
                                       const ArchivePlacement& placement) {
  if (!loadKit(err)) return nullptr;
  keepEntryBuffersInTheHeap();
  int flags = 0;
  if (mode == Mode::kRead) flags = ZIP_RDONLY;
  if (mode == Mode::kCreate) flags = ZIP_CREATE | ZIP_TRUNCATE;
  struct ::zip* za = nullptr;
  if (mode == Mode::kRead) {
    int code = 0;
    za = kit().zip_open(path.c_str(), flags, &code);
    if (!za) err = openErrorText(code);
  } else {
    // The folder the caller holds, else the archive's own by name (a bare
    // name lies in the current one).
    os::UniqueFd folder = placement.folder >= 0
                              ? os::UniqueFd(::fcntl(placement.folder, F_DUPFD_CLOEXEC, 0))
                              : os::openFolder(os::folderOfPath(path));
    if (!folder.valid()) {
      if (placement.folder >= 0) os::setLastErrorFromErrno(errno);
      err = lastErrorText(path);
      return nullptr;
    }
    zip_error_t error;
    kit().zip_error_init(&error);
    zip_source_t* source = kit().zip_source_function_create(
        &ArchiveFileSource::call,
        new ArchiveFileSource(folder.release(), os::fileNameOfPath(path), placement.permissions,
                              mode == Mode::kCreate),
        &error);
    if (source) {
      za = kit().zip_open_from_source(source, flags, &error);
      // Freed with the archive once it is open.
      if (!za) kit().zip_source_free(source);
    }
    if (!za) err = kit().zip_error_strerror(&error);
    kit().zip_error_fini(&error);
  }
  if (!za) return nullptr;
  return std::unique_ptr<Archive>(new Archive(za));
}

std::unique_ptr<Archive> Archive::openForReading(os::UniqueFd&& fd, std::string& err) {
  // Taken whatever comes: closed here on every failure.
  os::UniqueFd file = std::move(fd);
  if (!loadKit(err)) return nullptr;
  keepEntryBuffersInTheHeap();
  int code = 0;
  struct ::zip* za = kit().zip_fdopen(file.get(), ZIP_RDONLY, &code);
  if (!za) {
    err = openErrorText(code);
    return nullptr;
  }
  // The library reads from its own duplicate and has closed `fd` now that
  // it is open.
  file.release();
  return std::unique_ptr<Archive>(new Archive(za));
}

int64_t Archive::entryCount() const { return kit().zip_get_num_entries(za_, 0); }

std::string Archive::entryName(int64_t index) const {
  // The guess gives UTF-8 both for names flagged as UTF-8 and for CP437 ones.
  const char* name = kit().zip_get_name(za_, static_cast<zip_uint64_t>(index), ZIP_FL_ENC_GUESS);
  return name ? std::string(name) : std::string();
}

bool Archive::isFolder(int64_t index) const {
  const std::string name = entryName(index);
  return !name.empty() && name.back() == '/';
}

bool Archive::isSymbolicLink(int64_t index) const {
  zip_uint8_t opsys = 0;
  zip_uint32_t attributes = 0;
  if (kit().zip_file_get_external_attributes(za_, static_cast<zip_uint64_t>(index), 0, &opsys,
                                             &attributes) != 0) {
    return false;
  }
  return opsys == ZIP_OPSYS_UNIX && ((attributes >> 16) & S_IFMT) == S_IFLNK;
}

int64_t Archive::locateExact(const std::string& name) const {
  // The library looks names up as it reads them back (a stored name that is
  // no UTF-8 as CP437), never by the bytes stored.
  const zip_int64_t found = kit().zip_name_locate(za_, name.c_str(), 0);
  if (found >= 0 || os::isStrictUtf8(name)) return found;
  // Such a name is looked for among the stored bytes.
  const zip_int64_t count = kit().zip_get_num_entries(za_, 0);
  for (zip_int64_t i = 0; i < count; ++i) {
    const char* stored = kit().zip_get_name(za_, static_cast<zip_uint64_t>(i), ZIP_FL_ENC_RAW);
    if (stored && name == stored) return i;
  }
  return -1;
}

int64_t Archive::locate(const std::string& name) const {
  // Names keep the case they were stored with; a lookup that differs only in
  // case finds the entry as well, as on the file systems the names come from.
  const zip_int64_t exact = kit().zip_name_locate(za_, name.c_str(), 0);
  if (exact >= 0) return exact;
  return kit().zip_name_locate(za_, name.c_str(), ZIP_FL_NOCASE);
}

bool Archive::remove(int64_t index, std::string& err) {
  if (kit().zip_delete(za_, static_cast<zip_uint64_t>(index)) == 0) return true;
  err = kit().zip_strerror(za_);
  return false;
}

bool Archive::addSource(const std::string& entryName, zip_source_t* source, std::string& err) {
  // A name that is no UTF-8 (a Linux name may be any bytes) is stored as it
  // is, without the flag that would call it UTF-8.
  const zip_int64_t index = kit().zip_file_add(za_, entryName.c_str(), source,
                                               os::isStrictUtf8(entryName) ? ZIP_FL_ENC_UTF_8 : 0);
  if (index < 0) {
    err = kit().zip_strerror(za_);
    kit().zip_source_free(source);
    return false;
  }
  // The library's default is the slowest level; 6 is zlib's and Info-ZIP's
  // default, which other archivers produce too.
  if (kit().zip_set_file_compression(za_, static_cast<zip_uint64_t>(index), ZIP_CM_DEFLATE, 6) !=
      0) {
    err = kit().zip_strerror(za_);
    return false;
  }
  if (method_ != Encryption::kNone &&
      kit().zip_file_set_encryption(za_, static_cast<zip_uint64_t>(index), libraryMethod(method_),
                                    password_.c_str()) != 0) {
    err = kit().zip_strerror(za_);
    return false;
  }
  return true;
}

bool Archive::addFile(const std::string& entryName, const std::string& root,
                      const std::string& path, std::string& err) {
  // The library reads the file only when it writes; a file that is not there
  // must fail now, while the caller can still say which one. The name is
  // looked at before anything is opened: opening a device may act on it.
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) {
    err = std::string(std::strerror(errno)) + ": " + path;
    return false;
  }
  if (!S_ISREG(st.st_mode)) {
    err = "Not a file: " + path;
    return false;
  }
  // What is remembered is the file the rule reaches, not what the name gave
  // a moment ago.
  os::UniqueFd fd(os::openForReadingBelow(root, path));
  if (!fd.valid()) {
    if (os::lastError() == os::kErrorStoppedOnSymlink) {
      err = "Symbolic link of another owner: " + path;
    } else {
      err = lastErrorText(path);
    }
    return false;
  }
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
    err = "Not a file: " + path;
    return false;
  }
  fd.reset();
  auto* file = new FileSource(root, path, st, refusal_);
  zip_source_t* source = kit().zip_source_function(za_, FileSource::call, file);
  if (!source) {
    delete file;
    err = kit().zip_strerror(za_);
    return false;
  }
  return addSource(entryName, source, err);
}

bool Archive::addText(const std::string& entryName, const std::string& text, std::string& err) {
  // The source copies nothing: the text lives with the archive until it is written.
  texts_.push_back(std::make_unique<std::string>(text));
  const std::string& data = *texts_.back();
  zip_source_t* source = kit().zip_source_buffer(za_, data.data(), data.size(), 0);
  if (!source) {
    err = kit().zip_strerror(za_);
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
  kit().zip_set_default_password(za_, password.empty() ? nullptr : password.c_str());
}

void Archive::setProgress(Progress progress) {
  progress_->callback = std::move(progress);
  progress_->last = -1;
  if (!progress_->callback) {
    kit().zip_register_progress_callback_with_state(za_, 0.0, nullptr, nullptr, nullptr);
    return;
  }
  auto call = [](zip_t*, double done, void* data) {
    auto* state = static_cast<ProgressState*>(data);
    const int percent = static_cast<int>(done * 100.0 + 1e-9);
    if (percent == state->last) return;
    state->last = percent;
    state->callback(percent);
  };
  kit().zip_register_progress_callback_with_state(za_, 0.005, call, nullptr, progress_.get());
}

bool Archive::readEntry(int64_t index, const std::function<bool(const char*, size_t)>& sink,
                        std::string& err) {
  // libzip leaks the entry's source when it refuses an encryption method it
  // does not know; such an entry is refused before it is opened.
  zip_stat_t st;
  if (kit().zip_stat_index(za_, static_cast<zip_uint64_t>(index), 0, &st) == 0 &&
      (st.valid & ZIP_STAT_ENCRYPTION_METHOD) && st.encryption_method != ZIP_EM_NONE &&
      !kit().zip_encryption_method_supported(st.encryption_method, 0)) {
    kit().zip_error_set(kit().zip_get_error(za_), ZIP_ER_ENCRNOTSUPP, 0);
    err = kit().zip_strerror(za_);
    return false;
  }
  zip_file_t* file = kit().zip_fopen_index(za_, static_cast<zip_uint64_t>(index), 0);
  if (!file) {
    err = kit().zip_strerror(za_);
    return false;
  }
  std::vector<char> buffer(1 << 16);
  bool ok = true;
  for (;;) {
    const zip_int64_t n = kit().zip_fread(file, buffer.data(), buffer.size());
    if (n < 0) {
      // A damaged entry shows only here (its checksum is checked at the end).
      err = kit().zip_file_strerror(file);
      ok = false;
      break;
    }
    if (n == 0) break;
    if (!sink(buffer.data(), static_cast<size_t>(n))) {
      ok = false;
      break;
    }
  }
  kit().zip_fclose(file);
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

bool Archive::extractToTemporary(int64_t index, os::TemporaryFile& temp, const std::string& path,
                                 uint32_t mode, std::string& err, int folder) {
  auto fileError = [&err, &path] {
    err = lastErrorText(path);
    return false;
  };
  const bool created =
      folder >= 0 ? temp.createIn(folder, os::fileNameOfPath(path)) : temp.createBeside(path);
  if (!created) return fileError();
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
  if (!temp.setMode(mode & ~static_cast<uint32_t>(S_ISUID | S_ISGID | S_ISVTX))) {
    return fileError();
  }
  return true;
}

bool Archive::extractToFile(int64_t index, const std::string& path, uint32_t mode, std::string& err,
                            int folder) {
  os::TemporaryFile temp;
  if (!extractToTemporary(index, temp, path, mode, err, folder)) return false;
  // On the disk before it takes the name, as an archive is.
  if (!temp.sync() || !temp.publish(os::fileNameOfPath(path), true)) {
    err = lastErrorText(path);
    return false;
  }
  return true;
}

bool Archive::close(std::string& err) {
  if (kit().zip_close(za_) == 0) {
    za_ = nullptr;
    // The library reports its end only when it lies one step beyond the last
    // report, so a count could stop at 99 for a complete archive.
    if (progress_->callback && progress_->last != 100) {
      progress_->last = 100;
      progress_->callback(100);
    }
    return true;
  }
  // A refused file is named in the system's words; the library would only
  // say that a file could not be opened.
  err = refusal_.empty() ? std::string(kit().zip_strerror(za_)) : refusal_;
  kit().zip_discard(za_);
  za_ = nullptr;
  return false;
}

}  // namespace zt::zip
