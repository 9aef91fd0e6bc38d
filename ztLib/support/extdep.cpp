#include "ztLib/support/extdep.h"

#include <algorithm>

#include "platform/la/Localisation.h"
#include "platform/os/files/AccessControl.h"
#include "platform/os/system/Accounts.h"
#include "platform/os/system/LastError.h"
#include "ztLib/NamedEvents.h"
#include "ztLib/TaskConfig.h"
#include "ztLib/Text.h"
#include "ztSupport/ztSupport.h"

namespace zt {

namespace {

// Where the warnings of this unit say they come from.
constexpr char kSourceName[] = "ztLib/extdep";
constexpr int kSourceLine = 56;

constexpr char kEveryoneName[] = "Everyone";
constexpr uint32_t kInvalidId = 0xFFFFFFFF;

using os::AclEntry;
using os::AclKind;
using os::AclTag;
using os::kAclAll;
using os::kAclExecute;
using os::kAclRead;
using os::kAclWrite;

[[noreturn]] void throwLastError() { throw CSecurityException(os::lastError()); }

os::FileOwnership ownershipOf(const std::string& path) {
  os::FileOwnership o;
  if (!os::readFileOwnership(path, o)) throwLastError();
  return o;
}

std::vector<AclEntry> readList(const std::string& path, AclKind kind) {
  std::vector<AclEntry> entries;
  if (!os::readAccessList(path, kind, entries)) throwLastError();
  return entries;
}

void writeList(const std::string& path, AclKind kind, const std::vector<AclEntry>& entries) {
  if (!os::writeAccessList(path, kind, entries)) throwLastError();
}

// Full control means everything the path's kind uses: execute is search for a
// folder, and for a file it is kept to programs (the owner may run it), so that a
// grant never turns documents into programs.
bool takesExecute(const os::FileOwnership& o) { return o.isDirectory || (o.mode & 0100) != 0; }

// Owner, group and other with the read and write bits of `rights` (0666 or 0660),
// each class that gets any right also getting execute where full control has it.
std::vector<AclEntry> classList(uint32_t rights, bool execute) {
  auto perms = [execute](uint32_t bits) {
    uint32_t p = bits & (kAclRead | kAclWrite);
    if (execute && p != 0) p |= kAclExecute;
    return p;
  };
  return {{AclTag::kOwner, 0, perms((rights >> 6) & 7)},
          {AclTag::kOwnerGroup, 0, perms((rights >> 3) & 7)},
          {AclTag::kOther, 0, perms(rights & 7)}};
}

// The list holds only the classes; a Windows list with one entry inherited by files
// and folders becomes the same default list on a folder. The list is set whole, so
// nothing of the parent stays (POSIX inherits only at creation anyway).
void grantClassRights(const std::string& path, uint32_t rights) {
  const os::FileOwnership o = ownershipOf(path);
  writeList(path, AclKind::kAccess, classList(rights, takesExecute(o)));
  if (o.isDirectory) writeList(path, AclKind::kDefault, classList(rights, true));
}

// The mask is computed anew once the list changes, so that it cannot cut the rights
// granted; first it is folded into the entries it limits, so that no other account
// gains rights it did not effectively have.
void foldMask(std::vector<AclEntry>& entries) {
  auto mask = std::find_if(entries.begin(), entries.end(),
                           [](const AclEntry& e) { return e.tag == AclTag::kMask; });
  if (mask == entries.end()) return;
  const uint32_t limit = mask->perms;
  entries.erase(mask);
  for (AclEntry& e : entries) {
    if (e.tag == AclTag::kUser || e.tag == AclTag::kOwnerGroup || e.tag == AclTag::kGroup) {
      e.perms &= limit;
    }
  }
}

// POSIX keeps one entry per account, so an earlier entry of the account (the Windows
// allow or deny entries) is replaced by the new one.
void addFullControlAce(std::vector<AclEntry>& entries, AclTag tag, uint32_t id, uint32_t perms) {
  for (AclEntry& e : entries) {
    if (e.tag == tag && e.id == id) {
      e.perms = perms;
      return;
    }
  }
  entries.push_back(AclEntry{tag, id, perms});
}

// The entry that stands for `account` in a list. For its owner only the owner entry
// decides, so the owner's grant goes there; a default list names the account, as the
// owner of new content may be someone else.
void entryFor(const CSecurityAccount& account, const os::FileOwnership& o, bool forDefault,
              AclTag& tag, uint32_t& id) {
  id = 0;
  switch (account.kind) {
    case AccountKind::kUser:
      if (!forDefault && account.id == o.uid) {
        tag = AclTag::kOwner;
      } else {
        tag = AclTag::kUser;
        id = account.id;
      }
      return;
    case AccountKind::kGroup:
      tag = AclTag::kGroup;
      id = account.id;
      return;
    case AccountKind::kWellKnownGroup:
      tag = AclTag::kOther;
      return;
    case AccountKind::kInvalid:
      break;
  }
  // An account that was never looked up names nobody.
  throw CSecurityException(static_cast<uint32_t>(os::kErrorInvalidParameter));
}

// Lists are changed through the object the name names now, never by name: a
// name that became a symbolic link meanwhile would take the rights to what the
// link leads to.
void hold(os::HeldObject& held, const std::string& root, const std::string& path) {
  if (!held.open(root, path)) throwLastError();
}

void grantEveryoneFullControlTo(const os::HeldObject& held) {
  grantClassRights(held.path(), os::kObjectModeEveryone);
}

void inheritParentSecurityTo(const os::HeldObject& held) {
  const std::string& path = held.path();
  const os::FileOwnership o = ownershipOf(path);
  const std::vector<AclEntry> inherited = readList(held.folderPath(), AclKind::kDefault);
  if (inherited.empty()) {
    // A parent without a default list passes nothing on, and the mode bits are what
    // a new file would have got: they stay, without named entries.
    writeList(path, AclKind::kAccess,
              {{AclTag::kOwner, 0, (o.mode >> 6) & 7},
               {AclTag::kOwnerGroup, 0, (o.mode >> 3) & 7},
               {AclTag::kOther, 0, o.mode & 7}});
    if (o.isDirectory) writeList(path, AclKind::kDefault, {});
    return;
  }
  // As the kernel treats a new file: the creation mode (0777 for folders and
  // programs, 0666 for other files) caps the owner, the group class and other.
  const uint32_t created = takesExecute(o) ? 0777 : 0666;
  const bool hasMask = std::any_of(inherited.begin(), inherited.end(),
                                   [](const AclEntry& e) { return e.tag == AclTag::kMask; });
  std::vector<AclEntry> own = inherited;
  for (AclEntry& e : own) {
    if (e.tag == AclTag::kOwner) e.perms &= (created >> 6) & 7;
    if (e.tag == AclTag::kOther) e.perms &= created & 7;
    if (e.tag == AclTag::kMask || (e.tag == AclTag::kOwnerGroup && !hasMask)) {
      e.perms &= (created >> 3) & 7;
    }
  }
  writeList(path, AclKind::kAccess, own);
  if (o.isDirectory) writeList(path, AclKind::kDefault, inherited);
}

void addUserFullControlTo(const os::HeldObject& held, const CSecurityAccount& account) {
  const std::string& path = held.path();
  const os::FileOwnership o = ownershipOf(path);
  AclTag tag;
  uint32_t id;

  const std::vector<AclEntry> before = readList(path, AclKind::kAccess);
  std::vector<AclEntry> access = before;
  foldMask(access);
  entryFor(account, o, false, tag, id);
  addFullControlAce(access, tag, id, takesExecute(o) ? kAclAll : kAclRead | kAclWrite);
  writeList(path, AclKind::kAccess, access);
  if (!o.isDirectory) return;

  std::vector<AclEntry> defaults = readList(path, AclKind::kDefault);
  if (defaults.empty()) {
    // A first default list starts from the folder's own classes (the group's as the
    // mask lets it through), as setfacl does.
    std::vector<AclEntry> classes = before;
    foldMask(classes);
    for (const AclEntry& e : classes) {
      if (e.tag == AclTag::kOwner || e.tag == AclTag::kOwnerGroup || e.tag == AclTag::kOther) {
        defaults.push_back(e);
      }
    }
  }
  foldMask(defaults);
  entryFor(account, o, true, tag, id);
  addFullControlAce(defaults, tag, id, kAclAll);
  writeList(path, AclKind::kDefault, defaults);
}

}  // namespace

CSecurityException::CSecurityException(const std::string& text)
    : code_(os::lastError()), text_(text) {}

CSecurityException::CSecurityException(uint32_t code)
    : code_(code), text_(os::systemErrorText(code)) {}

void CSecurityAccount::SetFromName(const std::string& accountName, const std::string& domain) {
  name = domain.empty() ? accountName : domain + "\\" + accountName;
  std::string lookupDomain = domain;
  std::string lookupName = accountName;
  // "domain\name" may also come in the name itself, as users type it.
  const size_t backslash = lookupName.find('\\');
  if (domain.empty() && backslash != std::string::npos) {
    lookupDomain = lookupName.substr(0, backslash);
    lookupName = lookupName.substr(backslash + 1);
  }
  os::AccountId found;
  if (os::lookupAccount(lookupDomain, lookupName, found)) {
    id = found.id;
    kind = found.type == os::AccountType::kUser ? AccountKind::kUser : AccountKind::kGroup;
  } else if (os::lastError() == os::kErrorNoneMapped && lookupDomain.empty() &&
             equalsNoCase(lookupName, kEveryoneName)) {
    id = 0;
    kind = AccountKind::kWellKnownGroup;
    os::setLastError(os::kErrorSuccess);
  } else {
    throwLastError();
  }
  if (kind != AccountKind::kWellKnownGroup && id == kInvalidId) {
    kind = AccountKind::kInvalid;
    throw CSecurityException("Invalid Sid is generated");
  }
}

CSecurityAccount getEveryoneAccount() {
  CSecurityAccount account;
  account.name = kEveryoneName;
  account.id = 0;
  account.kind = AccountKind::kWellKnownGroup;
  return account;
}

void grantEveryoneFullControl(const std::string& path) {
  os::HeldObject held;
  hold(held, "", path);
  grantEveryoneFullControlTo(held);
}

void grantSharedFileAccess(const std::string& path) {
  // Files of the system's own are reached by the same peers as its named objects, so
  // the one rights setting of the named objects decides (read anew, like the file).
  grantClassRights(path, readObjectSecurity().mode & 0666);
}

void inheritParentSecurity(const std::string& path) {
  os::HeldObject held;
  hold(held, "", path);
  inheritParentSecurityTo(held);
}

void addUserFullControl(const std::string& path, const CSecurityAccount& account) {
  os::HeldObject held;
  hold(held, "", path);
  addUserFullControlTo(held, account);
}

bool fileSecurityChangesFiles(const CTaskConfig& config) {
  return config.fileSecurityOption >= 0 && config.fileSecurityOption <= 2;
}

void applyFileSecurityToPath(const CTaskConfig& config, const std::string& path,
                             const std::string& root) {
  if (!fileSecurityChangesFiles(config)) return;
  if (config.fileSecurityOption == 2 && config.securityUsers().empty()) return;
  os::HeldObject held;
  hold(held, root, path);
  switch (config.fileSecurityOption) {
    case 0:
      grantEveryoneFullControlTo(held);
      break;
    case 1:
      inheritParentSecurityTo(held);
      break;
    case 2:
      for (const std::string& user : config.securityUsers()) {
        CSecurityAccount account;
        account.SetFromName(user, "");
        addUserFullControlTo(held, account);
      }
      break;
    default:
      break;
  }
}

void applyFileSecurity(const CTaskConfig& config, const std::vector<std::string>& paths,
                       const std::vector<std::string>* createdDirs, const std::string& root) {
  try {
    if (createdDirs) {
      for (const std::string& dir : *createdDirs) applyFileSecurityToPath(config, dir, root);
    }
    for (const std::string& path : paths) applyFileSecurityToPath(config, path, root);
  } catch (const CSecurityException& e) {
    const std::string text = formatText(LaGetStr("Could not apply security attributes: %i - %s"),
                                        static_cast<int>(e.code()), e.text().c_str());
    annotateRun(kAnnotationWarning, text.c_str(), kSourceName, kSourceLine);
    throw;
  }
}

}  // namespace zt
