#pragma once

#include "app/http_relay.h"
#include "platform/shell.h"

namespace vellumark {

// Serves one page command. True when the name is one of the program's commands: the call has
// then been answered (or, for `http_request`, will be once the exchange ends). False for any
// other name; the shell then answers "Command {name} not found".
bool dispatch_command(AppHttpState& http, platform::CommandCall& call);

// Waits until every account command taken so far has been carried out (each waits a few seconds
// at most for the key store), so that a save taken before the program ends is written.
void finish_account_commands();

}  // namespace vellumark
