#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <source_location>
#include <string>
#include <vector>

#include "platform/ftp/FtpComponent.h"
#include "platform/os/ipc/NamedObjects.h"
#include "plugins/ztopAutoFtp/FtpSettings.h"

namespace zt {

class FtpInstance;
class FtpConnection;

// The component's events written into the current event's history while FTP
// logging is on. Each belongs to one connection and reads only its state.
class FtpNotify final : public ftp::FtpComponentEvents {
 public:
  explicit FtpNotify(FtpConnection& connection) : connection_(connection) {}

  void connected(int code, const std::string& text) override;
  void disconnected() override;
  void stateChanged() override;
  void progress(int64_t position, int64_t total) override;
  void text(const std::string& text) override;
  void done(int code, const std::string& text) override;
  void serverReply(const std::string& command, int code, const std::string& text) override;

  // The lines of `text` as annotations (last line first, later lines
  // indented); level 0 for a failure unless a failure is expected.
  void write(const std::string& text, bool failure);

 private:
  FtpConnection& connection_;
};

// The FTP component of one plug-in instance: made and configured from the
// instance's settings, connected with retries, one upload with retries and
// reconnects, closed. Owned by the instance; used on the thread that runs its
// events, except abort(), which any thread may call.
class FtpConnection {
 public:
  // `wait`, when given, stands in for the waits between connect attempts and
  // before reconnects: called with the time in milliseconds, true when the
  // wait was ended (as by the quit event). Tests record the waits.
  explicit FtpConnection(FtpInstance& instance, std::function<bool(int ms)> wait = {});
  virtual ~FtpConnection();
  FtpConnection(const FtpConnection&) = delete;
  FtpConnection& operator=(const FtpConnection&) = delete;

  bool configure(bool dialogMode);
  bool connect();
  bool isConnected();
  void disconnect();
  void teardown();
  bool reconnect();
  bool directoryExists(const std::string& path);
  bool remoteFileExists(const std::string& path);
  // `localFd` is the file `local` open for reading.
  bool putFile(int localFd, const std::string& local, const std::string& remote, bool noRetry,
               bool binary);
  void abort();
  // The settings dialog's server browse: the component made from `settings`
  // (the dialog's fields) in dialog mode, so that nothing reaches the
  // history, with a time-out of at most kBrowseTimeoutSeconds, connected
  // once (CCC when set). False with `error` set to the component's text for
  // its last error.
  bool connectForBrowse(const FtpSettings& settings, std::string& error);
  static constexpr int kBrowseTimeoutSeconds = 30;
  // After a stop cut an upload: deletes `names` over a connection of its own
  // (the stopped component takes no further command), with one short try so
  // that the stop is not held up. False when the server could not be
  // reached; `removed` gets the names that were there and went.
  bool removeAfterStop(const std::vector<std::string>& names, std::vector<std::string>& removed);

  // The component, or null before configure and after a disconnect.
  ftp::IFtpComponent* component() { return component_.get(); }
  bool neverConnected() const { return neverConnected_; }
  // "%i: %s" of the component's last error; also the instance's error text.
  std::string componentErrorText();

  // Calls whose failure is normal lower the level of the sink's lines.
  class ExpectedFailure {
   public:
    explicit ExpectedFailure(FtpConnection& c) : c_(c), was_(c.expectedFailure_) {
      c_.expectedFailure_ = true;
    }
    ~ExpectedFailure() { c_.expectedFailure_ = was_; }

   private:
    FtpConnection& c_;
    bool was_;
  };
  bool failureExpected() const { return expectedFailure_ || inConnectionCheck_; }
  // The reply to the first NOOP this connection sent ("%i %s"), when seen.
  void rememberNoopReply(int code, const std::string& text);

  void log(int level, const std::string& text,
           std::source_location where = std::source_location::current());

 private:
  // Waits `ms`; true when the quit event or the instance's abort ended it.
  bool waitEndedByQuit(int ms);
  // Swaps the component under the lock abort() takes on another thread.
  void setComponent(std::unique_ptr<ftp::IFtpComponent> component);

  FtpInstance& instance_;
  // Replaced only by the event thread; guarded by componentMutex_ against
  // abort() from another thread.
  std::mutex componentMutex_;
  std::unique_ptr<ftp::IFtpComponent> component_;
  std::unique_ptr<FtpNotify> sink_;
  std::unique_ptr<os::Event> quit_;
  bool dialogMode_ = false;
  std::string version_;
  bool inConnectionCheck_ = false;
  bool neverConnected_ = true;
  bool expectedFailure_ = false;
  bool noopSeen_ = false;
  std::string noopReply_;
  std::function<bool(int)> wait_;
};

}  // namespace zt
