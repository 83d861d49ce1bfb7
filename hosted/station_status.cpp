/*
 * Converts status fields to the text of the status file and back, and writes that file. Fields
 * stay an ordered list of pairs, so they are written in the order given.
 */
#include "hosted/station_status.h"

#include "hosted/atomic_file.h"

namespace qrv::hosted {

std::string format_station_status(const StatusFields& fields) {
  std::string text = "# QRVW station status, replaced as the station's work goes on\n";
  for (const auto& [key, value] : fields) {
    text += key;
    text += '=';
    // Works whether char is signed or not: a byte above 126 fails one of the two tests. A newline
    // in a value becomes "?", so it cannot begin another field.
    for (const char c : value) text += c >= ' ' && c <= '~' ? c : '?';
    text += '\n';
  }
  return text;
}

StatusFields parse_station_status(std::string_view text) {
  StatusFields fields;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // The first "=" divides, so "file=a=b" keeps "a=b" as its value.
    const std::size_t eq = line.find('=');
    if (line.empty() || line[0] == '#' || eq == std::string_view::npos || eq == 0) continue;
    fields.emplace_back(std::string(line.substr(0, eq)), std::string(line.substr(eq + 1)));
  }
  return fields;
}

// The first match wins when a key is repeated.
std::string status_value(const StatusFields& fields, std::string_view key) {
  for (const auto& [k, v] : fields) {
    if (k == key) return v;
  }
  return "";
}

std::string write_station_status(const std::string& dir, const StatusFields& fields) {
  return write_file_atomically(dir, station_status_name, format_station_status(fields),
                               Placement::replace, nullptr, Durability::none);
}

}  // namespace qrv::hosted
