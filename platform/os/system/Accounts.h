#pragma once

#include <cstdint>
#include <string>

#include "platform/Export.h"

namespace zt::os {

// The account this process acts as (its effective user id).
ZT_PLATFORM_API uint32_t effectiveUserId();

// The login name of user `uid`. False with the last error set
// (kErrorNoneMapped when no such user exists).
ZT_PLATFORM_API bool userNameOf(uint32_t uid, std::string& name);

// The login name of the owner of `path`. False with the last error set.
ZT_PLATFORM_API bool fileOwnerName(const std::string& path, std::string& name);

enum class AccountType { kUser, kGroup };

struct AccountId {
  AccountType type = AccountType::kUser;
  uint32_t id = 0;  // uid or gid
};

// Looks up a local account by its exact name: a user, else a group of that name. A
// non-empty `domain` must be this computer's name (compared without case), as local
// accounts are the only ones there are. False with the last error set
// (kErrorNoneMapped when nothing matches).
ZT_PLATFORM_API bool lookupAccount(const std::string& domain, const std::string& name,
                                   AccountId& out);

}  // namespace zt::os
