#pragma once

#include <cstdint>
#include <string>

#include "platform/os/files/TextFile.h"

namespace zt {

// The task's folder and the files the library keeps in it. All of these
// expect the caller to hold processLock() where they touch the state.

// A task name that may become part of a path: not null or empty, no "/", not
// "." or "..". Every export that makes a path of a task name refuses others
// (with the result it gives for a missing database).
bool isSafeTaskName(const char* task);

// Sets the install directory and the path of "Zentorra.ini" anew.
void refreshInstallPaths();

// The configuration directory (trailing "/", or "" when none is configured).
std::string configDirectory();

// configDirectory() + task + "/".
std::string taskDirectory(const std::string& task);

// The mode of files that the host, the tools and the user interface all open.
uint32_t sharedFileMode();

// Another account may write the task's folder: a link or FIFO planted under
// one of the system's names there is never written through or waited for, and
// the task goes on without that file. True when the file was opened.
bool openTaskFile(os::TextFileWriter& file, const std::string& path, uint32_t mode,
                  os::OwnFileOpen how);

// Writes the current task's "syncpoint.txt": the local time of the last
// commit.
void writeSyncPoint();

}  // namespace zt
