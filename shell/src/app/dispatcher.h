#pragma once

#include "app/http_relay.h"
#include "platform/shell.h"

namespace vellumark {

// Serves one page command. True when the name is one of the program's commands: the call has
// then been answered (or, for `http_request`, will be once the exchange ends). False for any
// other name; the shell then answers "Command {name} not found".
bool dispatch_command(AppHttpState& http, platform::CommandCall& call);

}  // namespace vellumark
