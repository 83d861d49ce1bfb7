/*
 * Splits a user file into lines as a station would and judges for each whether it can match a
 * caller. parse_user_file records the reason in `problem`, and both listings rely on that field.
 * line_admits compares a single line with an identifier padded to the full width, which
 * check_user_id is meant to have accepted before.
 */
#include "tools/qrv-msg/user_file.h"

#include "engine/engine.h"
#include "engine/message_header.h"
#include "tools/common/json.h"
#include "tools/common/text_fields.h"

namespace qrv::tools {

namespace {

constexpr std::size_t id_size = engine::MessageHeader::request_user_size;
// The station's line buffer holds 79 bytes and the terminating zero.
constexpr std::size_t line_bytes_max = 79;

}  // namespace

std::vector<UserLine> parse_user_file(std::string_view content) {
  std::vector<UserLine> lines;
  std::size_t at = 0;
  while (at < content.size()) {
    UserLine line;
    // The scan below stops at an LF, at the end or after 79 bytes. A line of 80 bytes thus becomes
    // two, of 79 and 1.
    std::size_t end = at;
    while (end < content.size() && content[end] != '\n' && end - at < line_bytes_max) ++end;
    line.terminated = (end < content.size() && content[end] == '\n') || end - at == line_bytes_max;
    line.text = std::string(content.substr(at, end - at));
    // Also taken after exactly 79 bytes, so that a full line followed by its LF leaves no empty
    // line behind.
    if (end < content.size() && content[end] == '\n') {
      ++end;
    }
    at = end;
    line.comment = !line.text.empty() && line.text[0] == '*';
    line.id = line.text.substr(0, id_size);
    while (!line.id.empty() && line.id.back() == ' ') line.id.pop_back();
    // Tested before the others and for comments too, since nothing in an unread line counts.
    if (!line.terminated) {
      line.problem = "last line without a line end: stations do not read it";
    } else if (!line.comment && line.text.size() < id_size) {
      line.problem = "shorter than 8 characters before its line end: it matches no caller";
    } else if (!line.comment && line.text.find('\r') != std::string::npos &&
               line.text.find('\r') < id_size) {
      line.problem = "a CR within its first 8 characters: it matches no caller";
    }
    lines.push_back(line);
  }
  return lines;
}

std::string check_user_id(std::string_view id) {
  // Comes first because the tests below look at the first and last character.
  if (id.empty()) return "a user identifier is needed";
  if (auto e = check_text_field("user", id, id_size); !e.empty()) return e;
  if (id[0] == '*') return "user: an identifier cannot begin with * (that line would be a comment)";
  if (id.find('|') != std::string_view::npos) return "user: an identifier cannot hold |";
  if (id.back() == ' ') return "user: an identifier cannot end in a blank";
  return "";
}

std::string padded_user_id(std::string_view id) {
  std::string padded(id);
  padded.resize(id_size, ' ');
  return padded;
}

bool line_admits(const UserLine& line, std::string_view id) {
  // The length test also keeps the comparison, which takes bare pointers and reads id_size bytes,
  // inside the text.
  if (line.comment || !line.terminated || line.text.size() < id_size) return false;
  // The station's own comparison (Engine::user_allowed).
  return engine::Engine::equal_ignoring_case(line.text.data(), padded_user_id(id).data(), id_size);
}

std::string format_users(const std::vector<UserLine>& lines) {
  std::string out;
  std::size_t admitted = 0;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const UserLine& line = lines[i];
    if (line.comment) continue;
    if (!line.problem.empty()) {
      // Lines count from 1 and include the skipped comments, so the number fits the file in an
      // editor.
      out +=
          "line " + std::to_string(i + 1) + ": " + quoted(line.text) + " - " + line.problem + "\n";
    } else {
      out += line.id + "\n";
      ++admitted;
    }
  }
  // Also printed after a list of faulty lines, if none of the others admits anyone.
  if (admitted == 0) out += "no user may download\n";
  return out;
}

std::string users_json(const std::vector<UserLine>& lines) {
  std::vector<std::string> items;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const UserLine& line = lines[i];
    if (line.comment) continue;
    JsonObject o;
    o.add_number("line", std::int64_t(i + 1)).add_string("id", line.id);
    o.add_bool("admitted", line.problem.empty()).add_string_or_null("problem", line.problem);
    if (!line.problem.empty()) o.add_string("text", line.text);
    items.push_back(o.text());
  }
  return json_array(items);
}

}  // namespace qrv::tools
