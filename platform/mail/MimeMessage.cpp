#include "platform/mail/MimeMessage.h"

#include <gmime/gmime.h>

#include <cerrno>
#include <memory>
#include <mutex>

#include "platform/os/ComputerName.h"
#include "platform/os/ConfinedPaths.h"
#include "platform/os/FileWriting.h"
#include "platform/os/LastError.h"

namespace zt::mail {

namespace {

void initOnce() {
  static std::once_flag once;
  std::call_once(once, [] { g_mime_init(); });
}

struct Unref {
  void operator()(void* p) const {
    if (p) g_object_unref(p);
  }
};
template <typename T>
using Ref = std::unique_ptr<T, Unref>;

// The part after "@" of the ids this computer makes. Left to itself the kit
// adds the NIS domain to the host name, which is "(none)" on most machines,
// and "<...@host.(none)>" is no valid id: receivers that check it refuse the
// mail or mark it. A host name that is no dot-atom gives "localhost".
const std::string& idDomain() {
  static const std::string domain = [] {
    const std::string host = os::computerName();
    bool valid = !host.empty() && host.front() != '.' && host.back() != '.' &&
                 host.find("..") == std::string::npos;
    for (const char c : host) {
      valid = valid && (g_ascii_isalnum(c) || c == '-' || c == '.');
    }
    return valid ? host : std::string("localhost");
  }();
  return domain;
}

// The system's text for `code`, without its line break.
std::string errorText(uint32_t code) {
  std::string text = os::systemErrorText(code);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

std::string newId() {
  char* id = g_mime_utils_generate_message_id(idDomain().c_str());
  std::string out = id ? id : "";
  g_free(id);
  return out;
}

std::string commaList(const std::string& list) {
  std::string s = list;
  for (char& c : s) {
    if (c == ';') c = ',';
  }
  return s;
}

void addAddresses(GMimeMessage* message, GMimeAddressType type, const std::string& list) {
  if (list.empty()) return;
  InternetAddressList* parsed = internet_address_list_parse(nullptr, commaList(list).c_str());
  if (!parsed) return;
  internet_address_list_append(g_mime_message_get_addresses(message, type), parsed);
  g_object_unref(parsed);
}

// A file named in a queued message is read by the rule for links of another
// owner from the root up: it was checked when the message was queued, and
// its name may lead elsewhere by the time it is sent. It is read a piece at a
// time as the message is written, never whole: a file of gigabytes must not
// cost as much memory.
GMimeStream* openFile(const std::string& path) {
  const int fd = os::openRegularFileBelow("/", path);
  return fd < 0 ? nullptr : g_mime_stream_fs_new(fd);
}

// UTF-8 text in `charset`; what it cannot show becomes "#".
std::string convert(const std::string& text, const std::string& charset) {
  if (g_ascii_strcasecmp(charset.c_str(), "utf-8") == 0) return text;
  gsize written = 0;
  gchar* out = g_convert_with_fallback(text.data(), static_cast<gssize>(text.size()),
                                       charset.c_str(), "UTF-8", "#", nullptr, &written, nullptr);
  if (!out) return text;
  std::string result(out, written);
  g_free(out);
  return result;
}

GMimePart* newPart(const char* type, const char* subtype, GMimeStream* content,
                   GMimeContentEncoding encoding) {
  GMimePart* part = g_mime_part_new_with_type(type, subtype);
  Ref<GMimeDataWrapper> wrapper(
      g_mime_data_wrapper_new_with_stream(content, GMIME_CONTENT_ENCODING_DEFAULT));
  g_mime_part_set_content(part, wrapper.get());
  g_mime_part_set_content_encoding(part, encoding);
  return part;
}

GMimePart* filePart(const std::string& path, GMimeStream* content, bool inlinePart) {
  gchar* guessed = g_content_type_guess(path.c_str(), nullptr, 0, nullptr);
  gchar* mime = guessed ? g_content_type_get_mime_type(guessed) : nullptr;
  std::string type = mime ? mime : "application/octet-stream";
  g_free(mime);
  g_free(guessed);
  const size_t slash = type.find('/');
  if (slash == std::string::npos) type = "application/octet-stream";
  const std::string major = type.substr(0, type.find('/'));
  const std::string minor = type.substr(type.find('/') + 1);
  GMimePart* part = newPart(major.c_str(), minor.c_str(), content, GMIME_CONTENT_ENCODING_BASE64);
  g_mime_object_set_disposition(GMIME_OBJECT(part), inlinePart ? "inline" : "attachment");
  // The kit writes the name into the part's headers as it stands: a line
  // break in a file name would end the header there and start one of the
  // name's own choosing.
  std::string name = os::fileNameOfPath(path);
  for (char& c : name) {
    if (c == '\r' || c == '\n') c = ' ';
  }
  g_mime_part_set_filename(part, name.c_str());
  return part;
}

}  // namespace

std::string normaliseLineEnds(const std::string& text) {
  std::string out;
  out.reserve(text.size() + text.size() / 32);
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\r') {
      out += "\r\n";
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else if (c == '\n') {
      out += "\r\n";
    } else {
      out += c;
    }
  }
  return out;
}

bool ComposedMessage::create(const std::string& folder, std::string& error) {
  if (file_.create(folder)) return true;
  error = "no room for the message in " + folder + ": " + errorText(os::lastError());
  return false;
}

bool ComposedMessage::read(uint64_t offset, char* buffer, size_t size, size_t& got) const {
  return file_.readAt(offset, buffer, size, got);
}

bool composeMime(const MimeMessage& m, ComposedMessage& out, std::string& error) {
  initOnce();
  Ref<GMimeMessage> message(g_mime_message_new(TRUE));
  addAddresses(message.get(), GMIME_ADDRESS_TYPE_FROM, m.from);
  addAddresses(message.get(), GMIME_ADDRESS_TYPE_REPLY_TO, m.replyTo);
  addAddresses(message.get(), GMIME_ADDRESS_TYPE_TO, m.to);
  addAddresses(message.get(), GMIME_ADDRESS_TYPE_CC, m.cc);
  const std::string headerCharset =
      g_ascii_strcasecmp(m.charset.c_str(), "utf-8") == 0 ? "utf-8" : m.charset;
  g_mime_message_set_subject(message.get(), m.subject.c_str(), headerCharset.c_str());
  GDateTime* now = g_date_time_new_now_local();
  g_mime_message_set_date(message.get(), now);
  g_date_time_unref(now);
  g_mime_message_set_message_id(message.get(), newId().c_str());
  for (const auto& [name, value] : m.headers) {
    g_mime_object_set_header(GMIME_OBJECT(message.get()), name.c_str(), value.c_str(), nullptr);
  }

  // Line ends become LF here and CR LF when the message is written, so that
  // no bare CR or LF reaches the server.
  std::string text = normaliseLineEnds(m.body);
  std::string lf;
  lf.reserve(text.size());
  for (char c : text) {
    if (c != '\r') lf += c;
  }
  const std::string converted = convert(lf, m.charset);
  Ref<GMimeStream> content(g_mime_stream_mem_new_with_buffer(converted.data(), converted.size()));
  GMimePart* body = newPart("text", m.html ? "html" : "plain", content.get(),
                            GMIME_CONTENT_ENCODING_QUOTEDPRINTABLE);
  g_mime_object_set_content_type_parameter(GMIME_OBJECT(body), "charset", m.charset.c_str());
  GMimeObject* root = GMIME_OBJECT(body);

  if (!m.related.empty()) {
    GMimeMultipart* related = g_mime_multipart_new_with_subtype("related");
    g_mime_object_set_content_type_parameter(GMIME_OBJECT(related), "type",
                                             m.html ? "text/html" : "text/plain");
    g_mime_multipart_add(related, root);
    g_object_unref(root);
    for (const auto& [path, cid] : m.related) {
      Ref<GMimeStream> content(openFile(path));
      if (!content) {
        g_object_unref(related);
        error = "cannot read " + path;
        return false;
      }
      GMimePart* part = filePart(path, content.get(), true);
      g_mime_object_set_content_id(GMIME_OBJECT(part), cid.c_str());
      g_mime_multipart_add(related, GMIME_OBJECT(part));
      g_object_unref(part);
    }
    root = GMIME_OBJECT(related);
  }

  if (!m.attachments.empty()) {
    GMimeMultipart* mixed = g_mime_multipart_new_with_subtype("mixed");
    g_mime_multipart_add(mixed, root);
    g_object_unref(root);
    for (const std::string& path : m.attachments) {
      Ref<GMimeStream> content(openFile(path));
      if (!content) {
        g_object_unref(mixed);
        error = "cannot read " + path;
        return false;
      }
      GMimePart* part = filePart(path, content.get(), false);
      g_mime_multipart_add(mixed, GMIME_OBJECT(part));
      g_object_unref(part);
    }
    root = GMIME_OBJECT(mixed);
  }
  g_mime_message_set_mime_part(message.get(), root);
  g_object_unref(root);

  GMimeFormatOptions* format = g_mime_format_options_clone(nullptr);
  g_mime_format_options_set_newline_format(format, GMIME_NEWLINE_FORMAT_DOS);
  // Written to the scratch file as the parts' files are read, so that only
  // a piece of each is in memory at a time.
  Ref<GMimeStream> file(g_mime_stream_fs_new(out.file_.fd()));
  g_mime_stream_fs_set_owner(GMIME_STREAM_FS(file.get()), FALSE);
  const gint64 written =
      g_mime_object_write_to_stream(GMIME_OBJECT(message.get()), format, file.get());
  const int err = errno;
  g_mime_format_options_free(format);
  if (written < 0) {
    error = "the message could not be composed: " + errorText(os::errorFromErrno(err));
    return false;
  }
  // The count written leaves out what the parts' encoders still held at
  // their end: the file says how long the message is.
  if (!out.file_.size(out.size_)) {
    error = "the message could not be composed: " + errorText(os::lastError());
    return false;
  }
  return true;
}

std::string newContentId() {
  initOnce();
  return newId();
}

std::vector<std::string> envelopeAddresses(const std::string& list) {
  initOnce();
  std::vector<std::string> out;
  if (list.empty()) return out;
  InternetAddressList* parsed = internet_address_list_parse(nullptr, commaList(list).c_str());
  if (!parsed) return out;
  const int n = internet_address_list_length(parsed);
  for (int i = 0; i < n; ++i) {
    InternetAddress* a = internet_address_list_get_address(parsed, i);
    if (INTERNET_ADDRESS_IS_MAILBOX(a)) {
      out.push_back(internet_address_mailbox_get_addr(INTERNET_ADDRESS_MAILBOX(a)));
    } else if (INTERNET_ADDRESS_IS_GROUP(a)) {
      InternetAddressList* members = internet_address_group_get_members(INTERNET_ADDRESS_GROUP(a));
      for (int j = 0; j < internet_address_list_length(members); ++j) {
        InternetAddress* b = internet_address_list_get_address(members, j);
        if (INTERNET_ADDRESS_IS_MAILBOX(b)) {
          out.push_back(internet_address_mailbox_get_addr(INTERNET_ADDRESS_MAILBOX(b)));
        }
      }
    }
  }
  g_object_unref(parsed);
  return out;
}

}  // namespace zt::mail
