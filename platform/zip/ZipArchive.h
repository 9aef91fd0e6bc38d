#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/Export.h"
#include "platform/os/files/UniqueFd.h"

struct zip;
struct zip_source;

namespace zt::os {
class TemporaryFile;
}

namespace zt::zip {

// How the entries added to an archive are protected; the numbers are the
// system's own (the zip engine's encryption argument).
enum class Encryption : int32_t { kNone = -1, kClassic = 0, kAes128 = 1, kAes256 = 2 };

// Whether this build of the zip library can write entries with `method`.
ZT_PLATFORM_API bool encryptionSupported(Encryption method);

// Called with the whole percent (0..100) of an archive being written, only when
// the number changes; on the writing thread.
using Progress = std::function<void(int percent)>;

// Where an archive opened for change or made new lies, and the rights it
// gets when it is written.
struct ArchivePlacement {
  // The open folder that holds `path` (borrowed for open() only): the
  // archive is read, written and renamed there, whatever became of the
  // folders of `path` meanwhile. -1: the folder of `path`, opened by
  // open().
  int folder = -1;
  // The permission bits of the archive written, set while it is still the
  // writer's temporary file; -1 keeps those of the archive it replaces, or
  // gives a new file's.
  int permissions = -1;
};

// One zip archive, open for reading, for change, or newly made. Changes are
// kept in memory and written by close(): the library writes a temporary file
// beside the archive and renames it over the old one only when it is complete,
// so a failed close leaves an existing archive as it was. Entry names are
// stored as UTF-8 with "/" separators (a name that is no UTF-8 as its bytes,
// without the UTF-8 flag) and given back as UTF-8. One thread at a time.
class ZT_PLATFORM_API Archive {
 public:
  enum class Mode {
    kRead,    // an existing archive; nothing is ever written
    kModify,  // an existing archive, rewritten by close()
    kCreate,  // a new empty archive; an existing file is replaced only by close()
  };

  // Null with a readable reason in `err` (the kit's text). `placement` is
  // for kModify and kCreate.
  static std::unique_ptr<Archive> open(const std::string& path, Mode mode, std::string& err,
                                       const ArchivePlacement& placement = {});
  // For reading from the open file `fd`, which the archive takes over: it is
  // closed with the archive, or at once when this fails.
  static std::unique_ptr<Archive> openForReading(os::UniqueFd&& fd, std::string& err);
  // Drops every change that close() has not written.
  ~Archive();
  Archive(const Archive&) = delete;
  Archive& operator=(const Archive&) = delete;

  int64_t entryCount() const;
  std::string entryName(int64_t index) const;
  // A folder entry: its name ends in "/".
  bool isFolder(int64_t index) const;
  // An entry that a Unix archiver stored as a symbolic link.
  bool isSymbolicLink(int64_t index) const;
  // The entry of that name: the exact name first, then one that differs only in
  // ASCII case; -1 when there is none.
  int64_t locate(const std::string& name) const;
  // The entry of exactly that name, -1 when there is none: on Linux names
  // that differ in case are two files.
  int64_t locateExact(const std::string& name) const;

  bool remove(int64_t index, std::string& err);
  // The file `path`, below the folder `root`, opened by os::openForReadingBelow
  // now and again when close() reads its data: a path that is no readable
  // regular file, or that only a link of another owner leads to, fails here; a
  // file that by then is another one (another device or inode: the name
  // replaced or swapped for a link) fails the close. Size, time and mode are
  // taken now. No descriptor is held between the two. An entry of the same
  // name fails.
  bool addFile(const std::string& entryName, const std::string& root, const std::string& path,
               std::string& err);
  bool addText(const std::string& entryName, const std::string& text, std::string& err);
  // Applies to the entries added after the call (kNone or an empty password:
  // none). False when the method cannot be written by this build.
  bool setEncryption(Encryption method, const std::string& password, std::string& err);
  // The password for reading encrypted entries.
  void setReadPassword(const std::string& password);
  void setProgress(Progress progress);

  // The whole data of an entry, handed to `sink` in chunks; a false answer of
  // the sink stops with false (err left empty). A damaged or encrypted entry
  // fails with the kit's text.
  bool readEntry(int64_t index, const std::function<bool(const char*, size_t)>& sink,
                 std::string& err);
  bool readText(int64_t index, std::string& out, std::string& err);
  // Writes an entry's data to the file `path`, whose folder must exist: into a
  // new temporary file beside it (a link there is never followed), with the
  // permission bits `mode` whatever the umask and never the stored ones, then
  // renamed over `path` when complete. A failure leaves an existing file at
  // `path` as it was. Any link at `path` itself is replaced, not followed.
  // `folder`, when given, is the open folder that holds `path`: the file is
  // written there, whatever became of the folders of `path` meanwhile.
  bool extractToFile(int64_t index, const std::string& path, uint32_t mode, std::string& err,
                     int folder = -1);
  // The first part of extractToFile: the entry's data and mode in the new
  // temporary `temp` for `path`, neither synced nor renamed (temp.sync() and
  // temp.publish() do that; until then the data lies under a hidden name
  // that no task gives as a file and the next writer's sweep clears).
  bool extractToTemporary(int64_t index, os::TemporaryFile& temp, const std::string& path,
                          uint32_t mode, std::string& err, int folder = -1);

  // Writes the changes and closes; after a failure nothing was written and the
  // archive is closed all the same.
  bool close(std::string& err);

 private:
  explicit Archive(struct ::zip* za);
  // Adds `source` under the name and protects it as set; the source is freed
  // on failure.
  bool addSource(const std::string& entryName, struct zip_source* source, std::string& err);

  struct ::zip* za_;
  Encryption method_ = Encryption::kNone;
  std::string password_;
  // The data of text entries, kept until the archive is written.
  std::vector<std::unique_ptr<std::string>> texts_;
  // Why a file source refused its data while close() wrote the archive; the
  // sources of this archive write it.
  std::string refusal_;
  struct ProgressState;
  std::unique_ptr<ProgressState> progress_;
};

}  // namespace zt::zip
