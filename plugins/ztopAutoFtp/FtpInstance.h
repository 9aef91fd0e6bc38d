#pragma once

#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/os/files/UniqueFd.h"
#include "platform/os/system/Clock.h"
#include "plugins/frame/PluginInstanceBase.h"
#include "plugins/ztopAutoFtp/FtpConnection.h"
#include "plugins/ztopAutoFtp/FtpSettings.h"

namespace zt {

class CTaskConfig;

// The temporary upload name of `remote` (before "%$%" is replaced).
std::string makeTempName(const FtpSettings& s, const std::string& remote);

// Whether `name` is `pattern` with a run of digits for each "%$%" in it.
bool matchesTempPattern(const std::string& name, const std::string& pattern);

// One loaded FTP plug-in (the instance afterLoad hands out): its settings,
// its connection and the local files it removed itself. Owned by the caller
// until beforeUnload; events run on one thread, abortNow may come on another.
class FtpInstance : public PluginInstanceBase {
 public:
  // `connectionWait`: see FtpConnection (the real waits when empty).
  explicit FtpInstance(std::string aboutText, std::function<bool(int ms)> connectionWait = {});
  ~FtpInstance() override;

  int loadConfiguration(const std::string& configPath, const std::string& section,
                        CTaskConfig* task);
  int fileNew(const std::string& monitoredDir, const std::string& path);
  int fileChanged(const std::string& monitoredDir, const std::string& path);
  int fileDeleted(const std::string& monitoredDir, const std::string& path);
  int abortNow();
  // Sets the abort flag and ends what the component does.
  void abortForUnload();

  FtpSettings& settings() { return settings_; }
  bool aborted() const { return abort_.load(); }
  FtpConnection& connection() { return *connection_; }

  std::string buildRemotePath(const std::string& monitoredDir, const std::string& path);
  bool createRemoteDirectories(const std::string& remote);
  bool isTextFile(const std::string& path) const;
  void runAfterCommands(bool isNew, const std::string& remote, bool isDeletion);
  bool waitUntilIdle(int polls);
  void moveLocalFile(const std::string& path, const std::string& monitoredDir);
  void deleteLocalFile(const std::string& path);
  void rememberRemovedFile(const std::string& path);
  bool wasRemovedByPlugin(const std::string& path) const;

 private:
  int processFileEvent(const std::string& monitoredDir, const std::string& path, bool isNew,
                       bool isDeletion);
  // The stages of an event. Those with an optional result end the event
  // with it when they give one.
  struct Transfer;
  bool connectForEvent();
  std::optional<int> openLocalFile(const std::string& monitoredDir, const std::string& path,
                                   os::UniqueFd& local);
  // False, with the error set and noted, when `remote` must not be sent to.
  bool remotePathAllowed(const std::string& remote);
  // Up to two attempts, the second on a new connection.
  std::optional<int> transfer(const std::string& monitoredDir, const std::string& path,
                              const std::string& remote, bool isDeletion, int local, Transfer& t);
  void deleteFromServer(ftp::IFtpComponent& c, const std::string& remote);
  std::optional<int> uploadOnce(ftp::IFtpComponent* c, int local, const std::string& monitoredDir,
                                const std::string& path, const std::string& remote, bool text,
                                Transfer& t);
  int finishEvent(const Transfer& t, const std::string& path, const std::string& remote, bool isNew,
                  bool isDeletion);
  int classifyFailure();
  // The result of an event that a stop ended before it was done: a failure
  // that says so. What the cut upload stored under `cut` goes, as far as a
  // new connection reaches the server.
  int stoppedEvent(const std::string& path, bool isDeletion,
                   const std::vector<std::string>& cut = {});
  // Deletes what uploads that did not end under the final name left on the
  // server; a failure there changes nothing.
  void removeLeftovers(const std::vector<std::string>& names);
  // Deletes the temporary names earlier uploads of `remote` left, when the
  // settings make one unique per upload; `upload` is this upload's.
  void removeEarlierUploads(const std::string& remote, const std::string& upload);
  void loadTextExtensions();
  std::string taskFolder() const;
  std::string expandName(const std::string& text, const std::string& path,
                         const std::string& monitoredDir, bool lower) const;

  FtpSettings settings_;
  std::unique_ptr<FtpConnection> connection_;
  std::deque<std::string> removed_;
  std::vector<std::string> textExtensions_;
  // The system's clock, so that tests can move it.
  os::Timestamp lastActivity_;
  std::atomic<bool> abort_{false};
};

}  // namespace zt
