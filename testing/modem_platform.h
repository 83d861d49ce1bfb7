// Helpers of the modem control tests: message files to dial, the station's
// modem settings, and the engine's commands as the line saw them.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "engine/message_header.h"
#include "testing/test_platform.h"

namespace qrv::engine::testing {

// The first bytes of a queued message file with the dial fields set.
inline std::string message_file(const std::string& number, const std::string& kind,
                                std::int8_t profile_selector = 0) {
  std::string bytes(MessageHeader::download_read_size, '\0');
  bytes.replace(MessageHeader::magic_offset, MessageHeader::magic_size, MessageHeader::magic);
  std::string padded_number = number;
  padded_number.resize(MessageHeader::phone_number_size, ' ');
  bytes.replace(MessageHeader::phone_number_offset, MessageHeader::phone_number_size,
                padded_number);
  std::string padded_kind = kind;
  padded_kind.resize(MessageHeader::message_kind_size, '\0');
  bytes.replace(MessageHeader::message_kind_offset, MessageHeader::message_kind_size, padded_kind);
  bytes[MessageHeader::attempt_state_offset] = 3;
  bytes[MessageHeader::profile_selector_offset] = char(profile_selector);
  return bytes;
}

// A station set up as a user would: 9600 bit/s, an initialisation command,
// a dial prefix and four profile commands.
inline void set_up_modem(Engine& engine, const char* dial_prefix = "0W") {
  SetupInfo& info = engine.setup_info;
  info.bit_rate = 9600;
  std::strcpy(info.init_command, "AT X4 S0=0\r");
  std::strcpy(info.dial_prefix, dial_prefix);
  std::strcpy(info.profile_command[0], "&F1");
  std::strcpy(info.profile_command[1], "&F2");
  std::strcpy(info.profile_command[2], "&F3");
  std::strcpy(info.profile_command[3], "Z");
}

// One command of the engine to its modem: the bytes up to and including a CR,
// or a '+' or blank outside a command, with the ticks of its first and last byte.
struct SentCommand {
  std::string text;
  std::int64_t first_tick;
  std::int64_t last_tick;
};

inline void add_sent_byte(std::vector<SentCommand>& commands, bool& open, std::uint8_t byte,
                          std::int64_t tick) {
  const bool alone = !open && (byte == '+' || byte == ' ');
  if (!open) commands.push_back(SentCommand{"", tick, tick});
  commands.back().text.push_back(char(byte));
  commands.back().last_tick = tick;
  open = !(alone || byte == '\r');
}

inline std::vector<SentCommand> split_commands(const std::vector<TestPlatform::SentByte>& sent) {
  std::vector<SentCommand> commands;
  bool open = false;
  for (const TestPlatform::SentByte& s : sent) add_sent_byte(commands, open, s.byte, s.tick);
  return commands;
}

inline std::vector<std::string> command_texts(const std::vector<SentCommand>& commands) {
  std::vector<std::string> texts;
  for (const SentCommand& c : commands) texts.push_back(c.text);
  return texts;
}

}  // namespace qrv::engine::testing
