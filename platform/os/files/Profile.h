#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/Export.h"

namespace zt::os {

// INI settings files with the rules of the Windows private-profile functions:
// section and key names compare without case (ASCII), the first match wins,
// values are trimmed and lose one pair of enclosing quotes, there are no inline
// comments. A bare file name is looked up in the install directory
// (installDirectory()), where Windows would use its own folder; a path with a
// folder part is relative to the working folder unless it is absolute.
// Writes are atomic (temporary file + rename) and keep every other line,
// comment and blank line of the file where it was. All functions may be called
// on any thread; writes to one file from one process are serialised. Readers
// keep the files they read lately and read one again when it has changed
// (inode, size or times), so every change is seen by the next read.

using ProfileEntries = std::vector<std::pair<std::string, std::string>>;

// The value, or `def` when the file, the section or the key is missing (or the
// key's first line has no "="). Like Windows, trailing blanks are cut off `def`.
ZT_PLATFORM_API std::string getProfileString(const std::string& file, const std::string& section,
                                             const std::string& key, const std::string& def);

// Buffer form: copies at most size-1 characters and a NUL into `out` and
// returns the number copied; a value that did not fit returns size-1, the
// truncation signal that callers test. size 0 copies nothing and returns 0.
ZT_PLATFORM_API size_t getProfileString(const std::string& file, const std::string& section,
                                        const std::string& key, const std::string& def, char* out,
                                        size_t size);

// Integer like GetPrivateProfileInt: optional blanks and sign, then the leading
// decimal digits (wrapping around in 32 bits); no digits give 0; a missing key
// or an empty value gives `def`.
ZT_PLATFORM_API int32_t getProfileInt(const std::string& file, const std::string& section,
                                      const std::string& key, int32_t def);

// What a value written by writeProfileString as `stored` reads back as:
// without blanks at either end and one pair of enclosing quotes.
ZT_PLATFORM_API std::string profileReadBack(std::string_view stored);

// A value read as getProfileInt reads it; "" gives `def`.
ZT_PLATFORM_API int32_t profileIntOf(std::string value, int32_t def);

// Section names in file order (a repeated section is listed once).
ZT_PLATFORM_API std::vector<std::string> getProfileSectionNames(const std::string& file);

// Key names of the first section of that name in file order, repeated names
// included; lines without "=" are not listed. With `bufferSize` non-zero the
// list is cut as the Windows double-NUL list of that size would be: a name
// that does not fit whole is cut to fit and ends the list.
ZT_PLATFORM_API std::vector<std::string> getProfileKeys(const std::string& file,
                                                        const std::string& section,
                                                        size_t bufferSize = 0);

// Every key=value line of a section in file order (values trimmed and unquoted);
// a line without "=" comes with an empty value, as Windows lists it.
ZT_PLATFORM_API ProfileEntries getProfileSection(const std::string& file,
                                                 const std::string& section);

// Creates the file and the section when missing. A line that already reads
// as the value is left alone. writeProfileString writes the value as given
// (the reader trims it), but in quotes where the file held the key's value
// in quotes; writeProfileSection puts a value with blanks at either end, or
// one enclosed in a pair of quotes, in quotes: either way a value read from
// the file and written back reads back the same. Returns false with the last-error code set when
// the file cannot be written, and with kErrorInvalidParameter for names or
// values that would not read back as themselves (line breaks; "]" in a
// section name; "=" in a key name, or one starting with ";" or "[").
// Deleting removes the key from every section of that name, or every section
// of that name; deleting what is not there succeeds and creates no file.
ZT_PLATFORM_API bool writeProfileString(const std::string& file, const std::string& section,
                                        const std::string& key, const std::string& value);
ZT_PLATFORM_API bool deleteProfileKey(const std::string& file, const std::string& section,
                                      const std::string& key);
ZT_PLATFORM_API bool deleteProfileSection(const std::string& file, const std::string& section);

// Replaces the whole content of a section (creating it when missing).
ZT_PLATFORM_API bool writeProfileSection(const std::string& file, const std::string& section,
                                         const ProfileEntries& entries);

}  // namespace zt::os
