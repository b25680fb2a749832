// The pending undo of a send: the queued item, and the compose it came from to bring back.
#pragma once

#include <memory>
#include <string>

#include "app/compose_state.h"
#include "base/time.h"

namespace app {

struct SendUndo {
  std::string outboxID;
  std::string subject;  // for the bar
  // The compose as it was before queueing, with finished and sending cleared. Its attachments share their
  // bytes with the queued message's.
  std::shared_ptr<ComposeState> compose;
  base::Time expiresAt;  // queueing time plus 5 seconds
  bool queued = false;   // the row is written (until then an undo only has to stop the queueing)
  bool undone = false;   // taken back before the row was written: the row goes as soon as it exists
};

}  // namespace app
