#include "platform/mail/MimeMessage.h"

#include <gmime/gmime.h>

#include <cerrno>
#include <memory>
#include <mutex>

#include "platform/os/files/ConfinedPaths.h"
#include "platform/os/files/FileWriting.h"
#include "platform/os/files/UniqueFd.h"
#include "platform/os/system/ComputerName.h"
#include "platform/os/system/LastError.h"
#include "platform/os/system/Utf8.h"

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

// The content of a file named in a queued message, for the kit to read a
// piece at a time as it writes the message, never whole: a file of gigabytes
// must not cost as much memory. The file is opened only when the kit first
// reads it and closed at its end, so that a message with a thousand
// attachments does not hold a thousand files open at once. It is opened by
// the rule for links of another owner from the root up: it was checked when
// the message was queued, and its name may lead elsewhere by now.
struct FileContentState {
  std::string path;
  os::UniqueFd fd;
  bool end = false;
  bool failed = false;
};

struct FileContent {
  GMimeStream parent;
  FileContentState* state;
};

struct FileContentClass {
  GMimeStreamClass parent;
};

G_DEFINE_TYPE(FileContent, file_content, GMIME_TYPE_STREAM)

FileContentState& stateOf(GMimeStream* stream) {
  return *reinterpret_cast<FileContent*>(stream)->state;
}

ssize_t fileContentRead(GMimeStream* stream, char* buffer, size_t size) {
  FileContentState& s = stateOf(stream);
  if (s.failed) return -1;
  if (s.end) return 0;
  if (!s.fd.valid()) {
    s.fd = os::openRegularFileBelow("/", s.path);
    if (!s.fd.valid()) {
      s.failed = true;
      return -1;
    }
  }
  size_t got = 0;
  if (!os::readSome(s.fd.get(), buffer, size, got)) {
    s.failed = true;
    return -1;
  }
  if (got == 0) {
    s.end = true;
    s.fd.reset();
  }
  stream->position += static_cast<gint64>(got);
  return static_cast<ssize_t>(got);
}

ssize_t fileContentWrite(GMimeStream*, const char*, size_t) { return -1; }
int fileContentFlush(GMimeStream*) { return 0; }
int fileContentClose(GMimeStream* stream) {
  stateOf(stream).fd.reset();
  return 0;
}
gboolean fileContentEos(GMimeStream* stream) { return stateOf(stream).end; }
// From the start again: opened anew at the next read. The kit resets the
// content once it has written it; a failure stays, for the error text.
int fileContentReset(GMimeStream* stream) {
  FileContentState& s = stateOf(stream);
  s.fd.reset();
  s.end = false;
  return 0;
}
gint64 fileContentSeek(GMimeStream*, gint64, GMimeSeekWhence) { return -1; }
gint64 fileContentTell(GMimeStream* stream) { return stream->position; }
gint64 fileContentLength(GMimeStream*) { return -1; }
GMimeStream* fileContentSubstream(GMimeStream*, gint64, gint64) { return nullptr; }

void fileContentFinalize(GObject* object) {
  delete reinterpret_cast<FileContent*>(object)->state;
  G_OBJECT_CLASS(file_content_parent_class)->finalize(object);
}

void file_content_init(FileContent* self) { self->state = new FileContentState; }

void file_content_class_init(FileContentClass* c) {
  G_OBJECT_CLASS(c)->finalize = fileContentFinalize;
  GMimeStreamClass* s = GMIME_STREAM_CLASS(c);
  s->read = fileContentRead;
  s->write = fileContentWrite;
  s->flush = fileContentFlush;
  s->close = fileContentClose;
  s->eos = fileContentEos;
  s->reset = fileContentReset;
  s->seek = fileContentSeek;
  s->tell = fileContentTell;
  s->length = fileContentLength;
  s->substream = fileContentSubstream;
}

GMimeStream* fileContent(const std::string& path) {
  auto* stream = static_cast<FileContent*>(g_object_new(file_content_get_type(), nullptr));
  stream->state->path = path;
  g_mime_stream_construct(GMIME_STREAM(stream), 0, -1);
  return GMIME_STREAM(stream);
}

// The path of the file that could not be read while the message was
// written, "" when none.
std::string unreadFile(const std::vector<Ref<GMimeStream>>& contents) {
  for (const Ref<GMimeStream>& c : contents) {
    if (stateOf(c.get()).failed) return stateOf(c.get()).path;
  }
  return std::string();
}

// What the bytes 0x80 to 0x9F stand for in Windows-1252, the code page the
// system's names were written in; 0 for the five it leaves undefined.
constexpr char16_t kWindows1252High[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

void appendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// `text` as UTF-8, for a header that says it is UTF-8: a file name may hold
// bytes that are no UTF-8 (a name written in a single-byte code page), which
// would reach the header raw or mislabelled. Each such byte becomes the
// character it is in Windows-1252 (U+FFFD where that has none); well-formed
// sequences stay as they are.
std::string headerText(const std::string& text) {
  if (os::isStrictUtf8(text)) return text;
  std::string out;
  for (size_t i = 0; i < text.size();) {
    const size_t n = os::strictUtf8SequenceLength(text, i);
    if (n > 0) {
      out.append(text, i, n);
      i += n;
      continue;
    }
    const unsigned char b = static_cast<unsigned char>(text[i++]);
    const char32_t c = b >= 0xA0 ? b : kWindows1252High[b - 0x80];
    appendUtf8(out, c ? c : 0xFFFD);
  }
  return out;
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
  std::string name = headerText(os::fileNameOfPath(path));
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
  error = "cannot make a file for the message in " + folder + ": " + errorText(os::lastError());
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
  g_mime_message_set_subject(message.get(), headerText(m.subject).c_str(), headerCharset.c_str());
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
  std::vector<Ref<GMimeStream>> contents;

  if (!m.related.empty()) {
    GMimeMultipart* related = g_mime_multipart_new_with_subtype("related");
    g_mime_object_set_content_type_parameter(GMIME_OBJECT(related), "type",
                                             m.html ? "text/html" : "text/plain");
    g_mime_multipart_add(related, root);
    g_object_unref(root);
    for (const auto& [path, cid] : m.related) {
      contents.emplace_back(fileContent(path));
      GMimePart* part = filePart(path, contents.back().get(), true);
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
      contents.emplace_back(fileContent(path));
      GMimePart* part = filePart(path, contents.back().get(), false);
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
    const std::string unread = unreadFile(contents);
    error = !unread.empty()
                ? "cannot read " + unread
                : "the message could not be composed: " + errorText(os::errorFromErrno(err));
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
