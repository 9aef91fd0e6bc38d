#pragma once

#include <string>
#include <vector>

namespace zt {

// Finishing a message's body and attachment list before it is sent: the
// disclaimer, text-file inclusions, delete marks. Pure functions on the
// caller's thread; files are read with the caller's file-system identity.

// Appends the lines of `disclaimFile` (nothing when it is empty or cannot be
// read); in an HTML body before "</body>", plain text wrapped in <pre>.
void appendDisclaimer(std::string& body, bool html, const std::string& disclaimFile);

// Replaces every "@@@path@@@" of the body with the text of that file; a path
// marked "!path" is also appended to `deletions`, to be deleted once the
// message was sent. Inserted text is never expanded again.
std::string expandInclusions(const std::string& body, std::vector<std::string>& deletions);

// The attachment list without the "!" marks, each entry followed by the
// delimiter; a list without marks comes back unchanged.
std::string stripDeleteMarks(const std::string& list, char delimiter);

// The paths that the attachment list marks with "!".
std::vector<std::string> markedAttachments(const std::string& list, char delimiter);

// Deletes the files once the message was sent, each reported to the current
// event.
void deleteMarkedFiles(const std::vector<std::string>& paths);

// The text of an included file, one "\n" after each line: UTF-16 (with or
// without a byte-order mark) is converted to UTF-8, other text taken as it
// is. A file that cannot be read gives "The file <path> can not be read!\n".
std::string readTextFile(const std::string& path);

// UTF-16LE bytes (no mark) that look like text rather than 8-bit data.
bool looksLikeUtf16(const std::string& bytes);

// Text of the system code page (UTF-8) in UTF-8.
std::string toUtf8(const std::string& text);

}  // namespace zt
