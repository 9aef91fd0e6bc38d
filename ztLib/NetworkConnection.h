#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace zt {

// The plain data of a network share, in its shared order.
struct NetworkConnectionFields {
  uint8_t connected = 0;  // set by whoever connected the share
};
static_assert(sizeof(NetworkConnectionFields) == 1);

// One network share of a task: the share, its account and its password in the
// clear. Owned by the task settings object that read it; texts sit behind
// accessors because the object is shared between the host and the plug-ins.
// Shares are mounted outside the system on Linux, so there is no connection to
// cancel: the destructor only clears `connected`. One thread at a time.
class CNetworkConnection : public NetworkConnectionFields {
 public:
  CNetworkConnection();
  virtual ~CNetworkConnection();
  CNetworkConnection(const CNetworkConnection&) = delete;
  CNetworkConnection& operator=(const CNetworkConnection&) = delete;

  std::string& unc();
  const std::string& unc() const;
  std::string& usr();
  const std::string& usr() const;
  std::string& pwd();
  const std::string& pwd() const;
  // A further text that the reader leaves empty.
  std::string& spare();
  const std::string& spare() const;

 private:
  struct Impl;
  Impl* impl_;
};

// Section "netuse_<index>" of `file`: null when unc, usr or pwd is empty. From
// index 500 on the password is stored scrambled and comes back in the clear.
std::unique_ptr<CNetworkConnection> readNetworkConnection(int index, const std::string& file);

}  // namespace zt
