#pragma once

#include <string>
#include <vector>

#include "platform/Export.h"
#include "platform/os/files/UniqueFd.h"

namespace zt::os {

// Paths below a root folder that the system reads from or writes into on
// behalf of a task, resolved one component at a time so that a symbolic link
// planted by another account cannot redirect them. `relative` is a path below
// `root` ("a/b/f.txt"); a ".." segment, or no name at all, gives
// kErrorInvalidName. Links met below the root are followed only as their
// rule allows; a link refused gives kErrorStoppedOnSymlink. The read side
// takes the root's own path as configured, links and all; the write side
// reaches the root itself as the read side reaches its files (a link on the
// root's way passes only when its owner owns what it leads to, or is root),
// so that swapping a target folder for a link to another account's folder
// leads no write there. Any thread.

// Read side: every symbolic link met on the way to `relative` (its own last
// component included) has the same owner as what it leads to, or is root's
// own (which no other account can have planted). The path the
// refused link has below the root goes to `refusedLink` when given. False with
// the last error set: kErrorStoppedOnSymlink, or why the path cannot be
// followed (2, 3, ...).
ZT_PLATFORM_API bool checkLinkOwners(const std::string& root, const std::string& relative,
                                     std::string* refusedLink = nullptr);

// The file `path` opened for reading (read-only, close-on-exec, not
// blocking at open, so that a FIFO cannot hang the caller): below `root` by
// the read side's rule, so that what is read is the very file that was
// checked, with no window in which a name can be swapped for a link. An
// empty root opens `path` as it stands. None with the last error set.
ZT_PLATFORM_API UniqueFd openForReadingBelow(const std::string& root, const std::string& path);
// The same for a regular file only, for a reader that takes it a piece at a
// time: anything else is kErrorAccessDenied.
ZT_PLATFORM_API UniqueFd openRegularFileBelow(const std::string& root, const std::string& path);
// The whole content of the file `path`, opened as openRegularFileBelow opens
// it, byte for byte. `out` is left unchanged on failure.
ZT_PLATFORM_API bool readFileBelow(const std::string& root, const std::string& path,
                                   std::string& out);

// What openRegularFileIn does with a symbolic link at the name.
enum class LinkAtName {
  kRefuse,        // kErrorStoppedOnSymlink
  kFollowByRule,  // followed as the read side follows links
};

// The regular file `name` (one name, no "/") of the open folder `folder`,
// for a writer that holds the folder it checked: opened for reading, or with
// `append` for appending, close-on-exec. A symbolic link at the name is
// handled as `link` says; one that the rule refuses, or that leads nowhere,
// is kErrorStoppedOnSymlink. What is reached is looked at before it is
// opened: anything but a regular file (a FIFO, a device, a folder) is
// kErrorAccessDenied, never opened or waited for. A missing name is
// kErrorFileNotFound. An invalid owner with the last error set on failure.
ZT_PLATFORM_API UniqueFd openRegularFileIn(int folder, const std::string& name, LinkAtName link,
                                           bool append = false);

// Write side: folders on the way to `relative` are passed only when they are
// no symbolic link, or a link whose owner is the root's owner and, as on the
// read side, owns what it leads to (or is root's own): the owner of a target
// folder cannot point a root host's writes at folders that are not its own.
// The last component itself is never followed: it is the name acted on.

// The folder `relative`, its folder on the way already there. An existing
// name gives kErrorAlreadyExists.
ZT_PLATFORM_API bool createDirectoryBelow(const std::string& root, const std::string& relative);
// The file (or link) `relative`; never a folder.
ZT_PLATFORM_API bool removeFileBelow(const std::string& root, const std::string& relative);
// The empty folder `relative`; a file in its place gives kErrorDirectory.
ZT_PLATFORM_API bool removeDirectoryBelow(const std::string& root, const std::string& relative);
// The same two for a tree walked without following any link: no symbolic
// link at all is passed on the way, whoever owns it, so that a folder
// swapped for a link after the walk cannot lead the removal out of the tree.
ZT_PLATFORM_API bool removeFileBelowWithoutLinks(const std::string& root,
                                                 const std::string& relative);
ZT_PLATFORM_API bool removeDirectoryBelowWithoutLinks(const std::string& root,
                                                      const std::string& relative);
// The file (or link) `path`, a full path below `root`, reached as
// readFileBelow reaches it: the folders on the way by the read side's rule,
// for a file named by whoever may have put links of their own on its way.
ZT_PLATFORM_API bool removeNamedFileBelow(const std::string& root, const std::string& path);
// Renames `from` to `to`, both below `root`, failing with kErrorAlreadyExists
// when `to` exists.
ZT_PLATFORM_API bool moveNoReplaceBelow(const std::string& root, const std::string& from,
                                        const std::string& to);
// The folder that holds `relative`, opened by the write side's rule, and the
// name in it: for a writer that must write into the very folder it checked.
// None with the last error set.
ZT_PLATFORM_API UniqueFd openFolderOfBelow(const std::string& root, const std::string& relative,
                                           std::string& name);
// True when the folders on the way to `relative` may be passed; its last
// component is not looked at. For a write by name that replaces whatever
// stands there (a rename over it).
ZT_PLATFORM_API bool checkFoldersBelow(const std::string& root, const std::string& relative);
// True when the folders on the way to `relative` may be passed and its last
// component, when it exists, is no symbolic link: a later step that acts on the
// path by name (access lists) then meets what the system wrote.
ZT_PLATFORM_API bool checkWritePathBelow(const std::string& root, const std::string& relative);

}  // namespace zt::os
