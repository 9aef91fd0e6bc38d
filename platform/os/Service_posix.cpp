/*
 * Manages systemd service units and talks to the service manager. A unit's text is built with
 * escaped values, written whole to a temporary sibling, synced, and moved into place without
 * replacing an existing unit. Removal deletes the unit file; runServiceManager runs systemctl as a
 * child process and turns its outcome into a message. The unit folder comes from
 * ZT_SYSTEMD_UNIT_DIR when that is set and not empty.
 */
#include "platform/os/Service.h"

#include <systemd/sd-daemon.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "platform/os/Files.h"
#include "platform/os/LastError.h"
#include "platform/os/Process.h"

namespace zt::os {

namespace {

// Example: "zt-mail" with the default folder gives "/etc/systemd/system/zt-mail.service".
std::string unitPath(const std::string& name) {
  return serviceUnitDirectory() + "/" + name + ".service";
}

// A unit-file value: quoted, with the characters the unit syntax gives a
// meaning escaped.
std::string quoted(const std::string& s) {
  // Example: a\b"c%d becomes "a\\b\"c%%d"; the percent sign is doubled because systemd expands
  // %-specifiers in unit values.
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    if (c == '%') {
      out += "%%";
      continue;
    }
    out += c;
  }
  return out + "\"";
}

// Unit files are read as they are: LF line ends, no translation.
bool writeWhole(const std::string& path, const std::string& text) {
  // O_TRUNC lets a .tmp file left by an earlier failed install be overwritten rather than appended
  // to.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) {
    setLastErrorForPath(errno, path);
    return false;
  }
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    // A write that takes no bytes is reported as a full disk, so the loop cannot spin forever.
    if (n <= 0) {
      setLastErrorFromErrno(n < 0 ? errno : ENOSPC);
      ::close(fd);
      return false;
    }
    done += static_cast<size_t>(n);
  }
  // Syncing before the move makes sure the unit that appears under its final name already has its
  // contents on disk.
  const bool ok = ::fsync(fd) == 0;
  if (!ok) setLastErrorFromErrno(errno);
  ::close(fd);
  return ok;
}

}  // namespace

bool startedByServiceManager() {
  // systemd sets these variables for the processes it starts; either one is enough.
  return std::getenv("NOTIFY_SOCKET") != nullptr || std::getenv("INVOCATION_ID") != nullptr;
}

// sd_notify is called with unset_environment 0, which keeps NOTIFY_SOCKET so that later
// notifications still reach the manager; outside systemd the call does nothing.
void notifyServiceManager(const std::string& state) { sd_notify(0, state.c_str()); }

std::string serviceUnitDirectory() {
  const char* dir = std::getenv("ZT_SYSTEMD_UNIT_DIR");
  // An empty value counts as unset.
  return dir && *dir ? dir : "/etc/systemd/system";
}

bool serviceUnitExists(const std::string& name) { return pathExists(unitPath(name)); }

bool installServiceUnit(const std::string& name, const std::string& description,
                        const std::string& program) {
  // This early check gives a clear error in the common case; moveFileNoReplace below still refuses
  // an install made in between.
  if (serviceUnitExists(name)) {
    setLastError(kErrorServiceExists);
    return false;
  }
  std::string description1 = description;
  // A line break would end the Description= line, and the rest would be read as further unit
  // directives.
  for (char& c : description1) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  const std::string unit =
      "[Unit]\n"
      "Description=" + description1 + "\n"
      "After=network-online.target\n"
      "Wants=network-online.target\n"
      "\n"
      "[Service]\n"
      "Type=notify\n"
      "ExecStart=" + quoted(program) + "\n"
      "Restart=on-failure\n"
      "\n"
      "[Install]\n"
      "WantedBy=multi-user.target\n";
  const std::string path = unitPath(name);
  const std::string temp = path + ".tmp";
  // The manager reads unit files at any time: it sees the whole file or none.
  if (!writeWhole(temp, unit)) {
    // Saved first because removeFile may overwrite the last error.
    const uint32_t err = lastError();
    removeFile(temp);
    setLastError(err);
    return false;
  }
  if (!moveFileNoReplace(temp, path)) {
    const uint32_t err = lastError();
    removeFile(temp);
    // A unit that appeared during the write is reported the same way as one found at the start.
    setLastError(err == kErrorAlreadyExists ? kErrorServiceExists : err);
    return false;
  }
  return true;
}

bool removeServiceUnit(const std::string& name) {
  if (!serviceUnitExists(name)) {
    setLastError(kErrorServiceDoesNotExist);
    return false;
  }
  return removeFile(unitPath(name));
}

bool runServiceManager(const std::vector<std::string>& args, std::string& error) {
  std::vector<std::string> argv = {"systemctl"};
  argv.insert(argv.end(), args.begin(), args.end());
  auto child = ChildProcess::start(argv, environmentWith({}));
  if (!child) {
    error = "systemctl could not be started";
    return false;
  }
  if (child->wait(kInfinite) != WaitStatus::kSignaled) {
    error = "systemctl did not end";
    return false;
  }
  if (child->exitCode() != 0) {
    // Example: args {"daemon-reload"} with exit code 1 gives "systemctl daemon-reload ended with
    // 1".
    error = "systemctl " + (args.empty() ? std::string() : args.front()) + " ended with " +
            std::to_string(child->exitCode());
    return false;
  }
  return true;
}

}  // namespace zt::os
