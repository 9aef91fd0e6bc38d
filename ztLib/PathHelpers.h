#pragma once

#include <string>
#include <vector>

namespace zt {

// Path splitting as the system has always done it, on native paths: "/" is the
// only separator and the root is "/"; a "\" is an ordinary character of a
// name. Pure text operations except the two directory creators; arguments are
// never changed.

// The last component; a trailing "/" stays with it ("/x/" gives "x/"), and a
// path without a component after its root is returned whole ("/" gives "/").
std::string getFileName(const std::string& path);
// getFileName without its extension.
std::string getFileTitle(const std::string& path);
// The text after the last "." of the last component, without the dot; "" when
// there is none or a blank follows the dot. A leading dot counts (".bashrc"
// has the extension "bashrc").
std::string getFileExtension(const std::string& path);
// The path without its last component and the "/" before it; the root keeps
// its "/" ("/f" gives "/"), a bare name gives "".
std::string getFileDirectory(const std::string& path);
// Without one trailing "/"; "/" itself stays.
std::string removeTrailingBackslash(const std::string& path);
// With a "/" at its end, added only when it has none ("" gives "/").
std::string withTrailingSeparator(const std::string& path);
// Without every trailing "/"; a path of "/"s alone gives the root "/".
std::string withoutTrailingSeparators(const std::string& path);
// The path without the extension and its dot.
std::string removeFileExtension(const std::string& path);
// The extension replaced (or appended when there is none); `extension` may come
// with or without its leading dot.
std::string changeFileExtension(const std::string& path, const std::string& extension);
// The text after its first prefix.size() bytes, "" when the text is not
// longer; the prefix itself is not compared.
std::string getRelativePath(const std::string& prefix, const std::string& text);

// True when `path` lies below the folder `root` by its text alone: it starts
// with the root and a "/", names something after it, and has no ".." segment
// after the root. Nothing is looked up on the disk, so a link is no way out of
// this test; the link rules are the os layer's (ConfinedPaths.h).
bool isPathInside(const std::string& root, const std::string& path);
// The text of `path` after `root` and its "/" when isPathInside, else "".
std::string pathBelow(const std::string& root, const std::string& path);

// Creates `path` and every missing folder in front of it. True when the folder
// exists at the end; false with `err` set to a readable text. Every folder
// this call created is appended to `created`, when given, from the root
// outwards; folders created before a failure stay in place. A path without a leading "/"
// is taken relative to the working directory. With a `root`, folders below it
// are made through no symbolic link whose owner differs from the root's.
bool createDirectoryPath(const std::string& path, std::string& err,
                         std::vector<std::string>* created = nullptr,
                         const std::string& root = std::string());
// createDirectoryPath(getFileDirectory(filePath), ...).
bool createDirectoryForFile(const std::string& filePath, std::string& err,
                            std::vector<std::string>* created = nullptr,
                            const std::string& root = std::string());

}  // namespace zt
