// The `user` file: the identifiers a station lets download from its mailbox.
//
// A station reads the file line by line (a line ends in LF, or after 79
// bytes), skips lines that begin with "*", and compares the first 8 bytes of a
// line with the caller's 8-character identifier without regard to case. So an
// identifier must be written padded with blanks to 8 characters, and a last
// line without a line end is never read. The functions here keep those rules
// for the user.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace qrv::tools {

struct UserLine {
  std::string text;     // the line without its LF
  bool terminated;      // ends in LF (or is cut at 79 bytes)
  bool comment;         // begins with "*"
  std::string id;       // the first 8 bytes, trailing blanks removed
  std::string problem;  // why the line matches no caller, or ""
};

// The lines of a user file as a station reads them.
std::vector<UserLine> parse_user_file(std::string_view content);

// The identifier padded for the file; "" on success, else the reason.
std::string check_user_id(std::string_view id);
std::string padded_user_id(std::string_view id);

// Whether a line lets `id` in, by the station's comparison.
bool line_admits(const UserLine& line, std::string_view id);

// The identifiers that stations admit, and every line that admits nobody
// with its number and the reason.
std::string format_users(const std::vector<UserLine>& lines);
// The same as JSON: an object for each line but comments.
std::string users_json(const std::vector<UserLine>& lines);

}  // namespace qrv::tools
