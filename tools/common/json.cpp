/*
 * Builds JSON text by appending to strings, with no tree of values behind it. JsonObject gathers
 * its members in one string: the typed adders turn a value into JSON text and pass it to add_json,
 * which writes the separator and the key, and text() puts the braces round the result. Finished
 * texts then go to json_array or json_inline_array, which join them as they are.
 */
#include "tools/common/json.h"

#include <cstdio>

namespace qrv::tools {

std::string json_string(std::string_view bytes) {
  std::string out = "\"";
  for (const char c : bytes) {
    const auto byte = static_cast<std::uint8_t>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (byte >= 0x20 && byte < 0x7F) {
      out += c;
    } else if (byte >= 0x80) {
      // The Latin-1 character of the byte, in UTF-8.
      out += static_cast<char>(0xC0 | (byte >> 6));
      // Byte 0xE9 becomes 0xC3 0xA9: its top two bits go into the first byte, its low six into the
      // second.
      out += static_cast<char>(0x80 | (byte & 0x3F));
    } else {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\u%04X", unsigned(byte));
      out += escape;
    }
  }
  return out + "\"";
}

JsonObject& JsonObject::add_json(std::string_view key, std::string_view json) {
  // The key is escaped but `json` goes in unchanged, so malformed text from a caller spoils the
  // whole object. A key added twice appears twice.
  if (!members_.empty()) members_ += ", ";
  members_ += json_string(key);
  members_ += ": ";
  members_ += json;
  return *this;
}

JsonObject& JsonObject::add_string(std::string_view key, std::string_view value) {
  return add_json(key, json_string(value));
}

JsonObject& JsonObject::add_number(std::string_view key, std::int64_t value) {
  return add_json(key, std::to_string(value));
}

JsonObject& JsonObject::add_bool(std::string_view key, bool value) {
  return add_json(key, value ? "true" : "false");
}

JsonObject& JsonObject::add_null(std::string_view key) {
  return add_json(key, "null");
}

JsonObject& JsonObject::add_string_or_null(std::string_view key, std::string_view value) {
  return value.empty() ? add_null(key) : add_string(key, value);
}

std::string JsonObject::text() const {
  return "{" + members_ + "}";
}

std::string json_array(const std::vector<std::string>& items) {
  if (items.empty()) return "[]\n";
  std::string out = "[\n";
  for (std::size_t i = 0; i < items.size(); ++i) {
    out += "  " + items[i] + (i + 1 < items.size() ? ",\n" : "\n");
  }
  return out + "]\n";
}

std::string json_inline_array(const std::vector<std::string>& items) {
  std::string out = "[";
  for (std::size_t i = 0; i < items.size(); ++i) out += (i == 0 ? "" : ", ") + items[i];
  return out + "]";
}

}  // namespace qrv::tools
