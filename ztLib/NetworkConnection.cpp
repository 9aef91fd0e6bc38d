/*
 * Reads one network share from an ini section into a CNetworkConnection. Its texts live in a heap
 * Impl that the object owns through a raw pointer and frees in its destructor.
 * readNetworkConnection returns null unless all three texts are set, and it unscrambles the
 * password only for indexes from 500 on.
 */
#include "ztLib/NetworkConnection.h"

#include "ztLib/PasswordScrambler.h"
#include "ztLib/TaskConfig.h"
#include "ztLib/Text.h"

namespace zt {

struct CNetworkConnection::Impl {
  std::string unc;
  std::string usr;
  std::string pwd;
  std::string spare;
};

CNetworkConnection::CNetworkConnection() : impl_(new Impl) {}

CNetworkConnection::~CNetworkConnection() {
  // Shares are mounted by the system administrator, not per logon: cancelling
  // has nothing to undo and always succeeds.
  connected = 0;
  // Copying is deleted, so each Impl is freed exactly once.
  delete impl_;
}

std::string& CNetworkConnection::unc() { return impl_->unc; }
const std::string& CNetworkConnection::unc() const { return impl_->unc; }
std::string& CNetworkConnection::usr() { return impl_->usr; }
const std::string& CNetworkConnection::usr() const { return impl_->usr; }
std::string& CNetworkConnection::pwd() { return impl_->pwd; }
const std::string& CNetworkConnection::pwd() const { return impl_->pwd; }
std::string& CNetworkConnection::spare() { return impl_->spare; }
const std::string& CNetworkConnection::spare() const { return impl_->spare; }

std::unique_ptr<CNetworkConnection> readNetworkConnection(int index, const std::string& file) {
  // Index 7 gives the section "netuse_7".
  const std::string section = formatText("netuse_%i", index);
  std::string unc = readIniString(section, "unc", "", file);
  std::string usr = readIniString(section, "usr", "", file);
  std::string pwd = readIniString(section, "pwd", "", file);
  if (unc.empty() || usr.empty() || pwd.empty()) return nullptr;
  // Only the newer writers scramble, and they number their shares from 500.
  if (index >= 500) pwd = unscramblePassword(pwd, getScramblingKey());
  auto share = std::make_unique<CNetworkConnection>();
  share->unc() = std::move(unc);
  share->usr() = std::move(usr);
  share->pwd() = std::move(pwd);
  return share;
}

}  // namespace zt
