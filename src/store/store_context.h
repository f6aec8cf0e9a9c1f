// What the account actions are lent for one run: a view of the parts of the
// BridgeContext they use.
#pragma once

#include "store/app_db.h"

namespace bridge {

struct StoreContext {
  AppDb& db;
};

}  // namespace bridge
