// `ostra send … --cache DIR` and `ostra [send's account options] --cache DIR outbox [list | run | retry ID | remove ID]`:
// the outbox kept in a cache directory, worked through the App as the window works it.
#pragma once

#include <string>

#include "mail/mime/mime.h"
#include "mail/send/send.h"
#include "mail/types.h"

namespace cli {

// Queues the message for the account, runs one outbox pass and prints one JSON line per item the pass
// handled. Exit code 0 when the message went out, 1 otherwise.
int sendThroughOutbox(const mail::Account& account, const std::string& secret, mail::Outgoing message,
                      const mail::SendOptions& options, const std::string& cacheDir, int timeoutSeconds);

// Whether the arguments name the outbox command ("outbox" where a command may stand).
[[nodiscard]] bool isOutboxCommand(int argc, char** argv);
// Runs it: list prints every item; run sends what is due (password as for send) and prints the items
// it handled; retry makes one item due and runs; remove deletes one item that no pass is sending. Exit codes as the other commands.
int runOutbox(int argc, char** argv);

}  // namespace cli
