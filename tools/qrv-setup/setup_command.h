// The qrv-setup command: writes, changes and shows a station's `setup` file.
//
//   qrv-setup write  [--dir DIR] [--replace] --port N --rate BPS [FIELDS]
//   qrv-setup change [--dir DIR] FIELDS
//   qrv-setup show   [--dir DIR]
//
// FIELDS: --prefix TEXT  --rings N  --init TEXT  --answer TEXT
//         --profile1 TEXT .. --profile4 TEXT
//         --options TEXT (the same string for both programs)
//         --windowed-options TEXT  --resident-options TEXT
//
// The file is DIR/setup (DIR defaults to the current directory). A value that
// does not fit its field, or a file that either program's read_setup would
// refuse, is reported in one line on `err` with status 1, and no file is
// written. Status 2 is a usage error.
#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace qrv::tools {

int run_setup_tool(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace qrv::tools
