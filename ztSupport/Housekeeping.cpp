#include "ztSupport/Housekeeping.h"

namespace zt {

void purgeHistory(bool) {}

}  // namespace zt
