#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "platform/Export.h"
#include "platform/os/files/ScratchFile.h"

namespace zt::mail {

// One message to compose as RFC 5322 text with MIME parts: a plain or HTML
// body, file attachments and files related to the HTML body (embedded images
// named by Content-ID). Texts are UTF-8; the body is sent in `charset`.
// Addresses are lists separated by "," or ";" ("Name <a@b.c>" or "a@b.c").
struct MimeMessage {
  std::string from;
  std::string replyTo;
  std::string to;
  std::string cc;
  std::string subject;
  std::string body;
  bool html = false;
  std::string charset = "utf-8";
  // Extra header lines (name, value), in order.
  std::vector<std::pair<std::string, std::string>> headers;
  std::vector<std::string> attachments;
  // Files the HTML body shows, each with the Content-ID it names it by.
  std::vector<std::pair<std::string, std::string>> related;
};

class ComposedMessage;

// Composes `m` into `out`, just created, with CR LF line ends, text in
// quoted-printable and files in base64. False with `error` set when a file
// cannot be read or the scratch file cannot take the message. Any thread.
ZT_PLATFORM_API bool composeMime(const MimeMessage& m, ComposedMessage& out, std::string& error);

// A composed message, kept in a scratch file of its own with no name so that
// the files it carries pass through memory a piece at a time; read back for
// every attempt to send it. One owner, one thread at a time.
class ZT_PLATFORM_API ComposedMessage {
 public:
  // The scratch file, on the file system of `folder`. False with `error` set.
  bool create(const std::string& folder, std::string& error);
  uint64_t size() const { return size_; }
  // Up to `size` bytes from `offset`; `got` is 0 at the end. False with the
  // last error set.
  bool read(uint64_t offset, char* buffer, size_t size, size_t& got) const;

 private:
  friend bool composeMime(const MimeMessage& m, ComposedMessage& out, std::string& error);
  os::ScratchFile file_;
  uint64_t size_ = 0;
};

// A new Content-ID (without angle brackets), unique in the world.
ZT_PLATFORM_API std::string newContentId();

// The bare addresses (user@host) of an address list, for the envelope.
ZT_PLATFORM_API std::vector<std::string> envelopeAddresses(const std::string& list);

// Every bare CR and bare LF of `text` becomes CR LF.
ZT_PLATFORM_API std::string normaliseLineEnds(const std::string& text);

}  // namespace zt::mail
