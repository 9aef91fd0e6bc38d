#pragma once

#include <cstddef>
#include <string>

#include "platform/os/files/UniqueFd.h"

// The build date and time of the translation unit that expands it, in the
// compiler's form ("Jan 16 2015 11:11:16"). Each plug-in expands it in its own
// source, so its about text shows its own build.
#define ZT_BUILD_STAMP __DATE__ " " __TIME__

namespace zt {

// Helpers every plug-in shares; linked into each plug-in (zt_plugin_frame), so
// each has its own copy. Any thread, except where a dialog or box is shown.

// Copies at most `maxChars` bytes of `text` (never more than 511, so nothing
// is written beyond 512 bytes) and a NUL into `out`, without cutting a UTF-8
// sequence; with `zeroFill512` all 512 bytes of `out` are zeroed first.
// Returns the number of bytes copied. A null `text` copies "", a null `out`
// nothing.
int copyErrorText(const char* text, char* out, size_t maxChars, bool zeroFill512);

// A ZT_BUILD_STAMP value in the form "Fri Jan 16 11:11:16 2015" (the weekday
// computed, the day padded with a blank); a text not in the stamp's form comes
// back unchanged.
std::string formatBuildStamp(const char* buildStamp);

// The version text of a module file: its ProductVersion with every ", "
// replaced by "."; "" when the file has no readable version block.
std::string moduleVersionText(const std::string& path);

// "<name> version <version>\nBuild <build stamp>\n<purpose>". The version is
// read from the plug-in's file in the plug-ins directory, never from the
// module's own path: the multi-plug-in runner loads byte copies of it.
std::string pluginAboutText(const char* pluginName, const char* buildStamp,
                            const std::string& purpose);

// The about text in a message box (information icon, OK), captioned with the
// plug-in name; printed to standard error when there is no display.
void showAbout(const char* pluginName, const char* buildStamp, const std::string& purpose);

// Opens `fileName` in the plug-ins directory, or its language variant when
// that exists (getLocalizedFileName). When it cannot be opened, a message box
// says so with the path as its caption.
void openHelpFile(const std::string& fileName);
// openHelpFile(pluginName + ".html").
void openPluginHelp(const char* pluginName);

// The symbolic link of another owner than what it leads to on the way from
// the folder `root` to `path` below it, as a full path; "" when there is none
// or when the path cannot be reached at all (the caller's own step says why).
std::string foreignLinkOnTheWay(const std::string& root, const std::string& path);

// "" when `path` may be read, else the text that refuses it because of such a
// link, ending in "file NOT <done>" ("uploaded", "copied").
std::string foreignLinkRefusal(const std::string& root, const std::string& path, const char* done);

// The event's file `path` below `root` opened for reading by the same rule,
// so that what is sent is the file that was checked: none, with `refusal`
// then holding foreignLinkRefusal's text when such a link is the reason
// (empty when the file cannot be opened at all).
os::UniqueFd openEventFile(const std::string& root, const std::string& path, const char* done,
                           std::string& refusal);

// The folder from which the links on the way to an event's `path` are judged:
// the watched folder when the path lies below it, else "/" (a trigger file
// may name a path elsewhere).
std::string eventPathRoot(const std::string& monitoredDir, const std::string& path);

// The folder that holds the fixed start of a dynamic-name template, which
// writes to its result must not leave through a link of another owner; ""
// when the template starts with a tag.
std::string templateRoot(const std::string& templateText);

// Clears what a killed run of this plug-in left half written below the
// fixed start of `templateText` (a whole folder ends in "/"), subfolders too:
// no later write may go into that folder, and the next task of a chain took
// it for a new file. A live writer's file stays; a root of "/" is left alone.
void removeStaleTemporariesBelow(const std::string& templateText);

// Whether `target`, built from a template whose fixed start lies in `root`
// (templateRoot), stays below that folder: a file name that makes up a ".."
// (a title of "..") must not lead out of it. Without a root only the ".."
// test is left.
bool targetStaysBelow(const std::string& root, const std::string& target);

// Removes the file (or link) `path` by its name below `root`, through no
// folder that is a symbolic link of another owner than the root's
// (kErrorStoppedOnSymlink); without a root, or for a path not below it, by
// its path as it stands. The last error is set on failure.
bool removeFileBelowRoot(const std::string& root, const std::string& path);
// Clears the read-only attribute of `path` unless it is a symbolic link or is
// reached from `root` through a folder link of another owner than the root's;
// false when it was left alone.
bool clearReadOnlyBelowRoot(const std::string& root, const std::string& path);

// The source as it stands (which file, its size and last write), or empty
// when it cannot be read: a source deleted after its copies must be the one
// that was copied.
std::string sourceState(const std::string& path);
// Whether `path` is there and no longer as `state` says.
bool changedSince(const std::string& path, const std::string& state);
// The warning that keeps such a source.
std::string changedSourceKeptText(const std::string& path);

// ".YYYYMMDDhhmmss" of the local time now: what a target renamed aside with
// its date and time gets added to its name.
std::string localTimeSuffix();

// The locale set-up every plug-in's afterLoad does first.
void setupPluginThreadLocale();

}  // namespace zt
