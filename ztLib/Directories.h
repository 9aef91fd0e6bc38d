#pragma once

#include <string>
#include <vector>

namespace zt {

// Where the system is installed and configured. A change of "Zentorra.ini" is
// seen by the next call (the profile reader keeps a file only while it stays
// as it was). Any thread.

// The folder of the running program with a trailing "/"; inside a "plugins"
// folder, the folder in front of it (plug-ins get their host's folder).
std::string getInstallDirectory();
// getInstallDirectory() + "plugins/".
std::string getPluginsDirectory();
// getInstallDirectory() + "Resolvers/".
std::string getResolversDirectory();

// [Zentorra] configdirectory of "Zentorra.ini" in the install directory with a
// trailing "/" (or the folder the program was given on its command line,
// os::setConfigDirectoryOverride), when that folder exists; "" otherwise. Settings files named
// from an empty configuration directory are bare names, which the profile
// functions look up in the install directory.
std::string getConfigDirectory();

// Takes "--config-dir DIR" from the front of a program's words, as ztrun and
// the tools accept it: from then on DIR is the configuration directory. True
// when it is not there; false with the message in `error` when DIR is no
// folder.
bool takeConfigDirectoryOption(std::vector<std::string>& args, std::string& error);

// Where a task name was looked up, for messages: the configuration directory,
// or what is missing when there is none.
std::string describeConfigDirectory();

// Whether "nohistory.txt" stands in the configuration directory: then no task
// keeps a history (the support library decides so once, when it loads).
bool noHistoryFileExists();

// [languageoverride] language of "Zentorra.ini"; "en" when empty or missing.
std::string getLanguage();

// Gives memory the process no longer uses back to the system.
void trimWorkingSet();

}  // namespace zt
