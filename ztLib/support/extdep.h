#pragma once

#include <cstdint>
#include <exception>
#include <string>
#include <vector>

namespace zt {

class CTaskConfig;

// File security: the rights a task prescribes for the files and folders its plug-ins
// create, carried over to POSIX access lists. For a folder, its default list stands
// for the rights its content inherits. "Full control" is read, write and execute for
// folders and programs, read and write for other files. Any thread; no shared state.

// A failed security step: the Windows-numbered error code and its text. Thrown by
// value, caught by reference; it never leaves the module that catches it.
class CSecurityException : public std::exception {
 public:
  // The code is the calling thread's last error.
  explicit CSecurityException(const std::string& text);
  // The text is the system's message for the code.
  explicit CSecurityException(uint32_t code);
  CSecurityException(const CSecurityException&) = default;
  CSecurityException& operator=(const CSecurityException&) = default;

  uint32_t code() const { return code_; }
  const std::string& text() const { return text_; }
  const char* what() const noexcept override { return text_.c_str(); }

 private:
  uint32_t code_;
  std::string text_;
};

// The kinds a lookup reports, numbered as on Windows.
enum class AccountKind : int32_t {
  kUser = 1,
  kGroup = 2,
  kWellKnownGroup = 5,  // Everyone
  kInvalid = 7,
};

// An account to grant rights to: a local user or group, or Everyone (the "other"
// class of a list).
class CSecurityAccount {
 public:
  // Looks `name` up on this computer ("domain\name" when `domain` is not empty; the
  // domain must be the computer's name). Users come before groups of the same name;
  // "Everyone" (any case) means everyone unless an account has that name. Throws
  // CSecurityException with kErrorNoneMapped (1332) when nothing matches.
  void SetFromName(const std::string& name, const std::string& domain);

  std::string name;
  uint32_t id = 0;  // uid or gid; 0 for Everyone
  AccountKind kind = AccountKind::kInvalid;
};

// The Everyone account.
CSecurityAccount getEveryoneAccount();

// Applies the task's option (fileSecurityOption) to every path of `createdDirs` (when
// given) and then of `paths`, in list order. On the first failure the remaining paths
// stay untouched, a warning "Could not apply security attributes: <code> - <text>"
// goes to the current run, and the CSecurityException goes on to the caller.
// A path is never followed when it names a symbolic link (kErrorStoppedOnSymlink), and
// below `root` (the folder the plug-in writes into) the folders on the way are passed
// as writes below it are: no link of an owner other than the root's.
void applyFileSecurity(const CTaskConfig& config, const std::vector<std::string>& paths,
                       const std::vector<std::string>* createdDirs = nullptr,
                       const std::string& root = std::string());

// Whether the task's option changes anything on the files it is applied to.
bool fileSecurityChangesFiles(const CTaskConfig& config);

// One path: 0 grantEveryoneFullControl, 1 inheritParentSecurity, 2 addUserFullControl
// for every listed account (securityUsers) in list order; any other value: nothing.
// The path is reached as applyFileSecurity says.
void applyFileSecurityToPath(const CTaskConfig& config, const std::string& path,
                             const std::string& root = std::string());

// The three operations act on what `path` names, never on what a symbolic link there
// leads to (kErrorStoppedOnSymlink).

// The path's own list becomes full control for owner, group and everyone, with no
// named entries; a folder passes the same on to what is created inside it.
void grantEveryoneFullControl(const std::string& path);

// The path takes the rights a new file or folder gets in its parent folder: the
// parent's default list when it has one (a folder also takes it as its own default
// list); otherwise the named entries and a folder's default list go, and the rights
// the mode bits show stay.
void inheritParentSecurity(const std::string& path);

// `account` gets full control in addition to the other entries, replacing an entry of
// its own; a folder also passes it on to what is created inside it.
void addUserFullControl(const std::string& path, const CSecurityAccount& account);

// The rights of the system's own shared files and folders (queues, histories,
// backups, archives it writes for itself): full control for the owner and the owning
// group, for everyone too when the named objects are open to everyone ("common.ini"
// [namedobjects] everyone), so one setting decides for both.
void grantSharedFileAccess(const std::string& path);

}  // namespace zt
