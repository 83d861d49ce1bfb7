// The qrv-msg command: the queue, message files, mailbox, user file and logs
// of a station directory.
//
//   qrv-msg [--dir DIR] upload --number N [--kind DATA|FAX] [--attempts N]
//           [--after "YYYY-MM-DD HH:MM[:SS]"|now] [--profile 0..3] [--label L]
//           [--name ONAME] [--allow-empty] FILE|-
//   qrv-msg [--dir DIR] download --number N --user ID --file NAME [--attempts N]
//           [--after WHEN] [--profile 0..3] [--name ONAME]
//   qrv-msg [--dir DIR] list [--number N] [--due] [--failed] [--json]
//   qrv-msg [--dir DIR] cancel ONAME | retry [--attempts N] ONAME
//   qrv-msg [--dir DIR] status [--json]
//   qrv-msg [--dir DIR] incoming [--json]
//   qrv-msg [--dir DIR] show [--content | --json] NAME
//   qrv-msg [--dir DIR] mailbox put [--as NAME] [--replace] FILE|-
//   qrv-msg [--dir DIR] mailbox list [--json]
//   qrv-msg [--dir DIR] user add ID | user remove ID | user list [--json]
//   qrv-msg [--dir DIR] log send [--json] | log mailbox [--json]
//
// Bad input is one line on `err` and status 1, and leaves the directory as it
// was; a usage error is status 2. Of a damaged message file (cut short),
// show, list, incoming and mailbox list still show what they can, each
// damaged file is one line on `err`, and the status is 1. status ends with 0
// whether a station runs or not (the report says which).
#pragma once

#include <istream>
#include <ostream>
#include <string>
#include <vector>

#include "platform/loop/loop.h"

namespace qrv::tools {

// `in_is_terminal`: standard input is a terminal (an upload without a file
// then refuses to wait for input).
int run_msg_tool(const std::vector<std::string>& args, std::istream& in, std::ostream& out,
                 std::ostream& err, const loop::LocalTime& now, bool in_is_terminal = false);

}  // namespace qrv::tools
