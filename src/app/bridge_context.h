// What every command and tool action is lent for one process run.
#pragma once

#include <cstdint>

#include "core/home_location.h"
#include "store/app_db.h"
#include "store/store_context.h"

namespace bridge {

struct BridgeContext {
  HomeLocation location;
  AppDb db;
  uint32_t max_recipients = 25;  // To, Cc and Bcc together, per message

  // What the account actions (store/) are lent.
  StoreContext store() { return {db}; }
};

}  // namespace bridge
