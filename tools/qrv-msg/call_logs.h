// send.log and mailbox.log as tables.
#pragma once

#include <string>
#include <string_view>

namespace qrv::tools {

// The 80-byte records of send.log: date, time, direction, result, number,
// duration and label in columns. A record that does not have the station's
// layout is shown as its raw text; a cut last record is named as such.
std::string format_send_log(std::string_view content);

// The lines of mailbox.log: date, time, user and file.
std::string format_mailbox_log(std::string_view content);

}  // namespace qrv::tools
