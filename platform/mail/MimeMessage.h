#pragma once

#include <string>
#include <utility>
#include <vector>

#include "platform/Export.h"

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

// Composes `m` with CR LF line ends, text in quoted-printable and files in
// base64. False with `error` set when a file cannot be read. Any thread.
ZT_PLATFORM_API bool composeMime(const MimeMessage& m, std::string& out, std::string& error);

// A new Content-ID (without angle brackets), unique in the world.
ZT_PLATFORM_API std::string newContentId();

// The bare addresses (user@host) of an address list, for the envelope.
ZT_PLATFORM_API std::vector<std::string> envelopeAddresses(const std::string& list);

// Every bare CR and bare LF of `text` becomes CR LF.
ZT_PLATFORM_API std::string normaliseLineEnds(const std::string& text);

}  // namespace zt::mail
