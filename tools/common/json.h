// JSON text for the tools' machine-readable output (--json).
//
// A listing is an array with one object per line; any other output is one
// object on one line. Members keep the order in which they were added, so
// the output is the same from run to run.
//
// The station's files carry bytes, not UTF-8: a byte above 127 is written as
// the Latin-1 character of that value, so that the output is valid JSON
// whatever a file holds and a reader can get every byte back.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qrv::tools {

// `bytes` as a JSON string.
std::string json_string(std::string_view bytes);

class JsonObject {
 public:
  JsonObject& add_string(std::string_view key, std::string_view value);
  JsonObject& add_number(std::string_view key, std::int64_t value);
  JsonObject& add_bool(std::string_view key, bool value);
  JsonObject& add_null(std::string_view key);
  // null for an empty value (a field that says nothing).
  JsonObject& add_string_or_null(std::string_view key, std::string_view value);
  // `json` is JSON text already (an object, an array).
  JsonObject& add_json(std::string_view key, std::string_view json);

  // {"key": value, ...}
  std::string text() const;

 private:
  std::string members_;
};

// The items (each JSON text) as an array, one item to a line, with a line end.
std::string json_array(const std::vector<std::string>& items);
// The same inline, without line ends, for an array inside an object.
std::string json_inline_array(const std::vector<std::string>& items);

}  // namespace qrv::tools
