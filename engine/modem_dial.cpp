// Dialling: one AT command, the dial command with its result codes, the
// profile commands and the originating call's dialling of a message file.
//
// The modem's replies to a dial command come line by line, each collected as
// a reply of its own (a gap of 2 ticks ends one): first perhaps a dial tone,
// then any number of rings, then the result. The result is found by substring
// tests on the reply in a fixed order (classify_dial_reply), and dial_number
// turns it into a console line, a port speed and a window (dial_reaction).
// Both rules are pure functions; the waiting and sending stay here.
#include "engine/engine.h"

namespace qrv::engine {

namespace {

// Replies of at_command and dial_command keep at most 40 characters, that of
// the data-mode command at most 39.
constexpr std::int16_t command_reply_size = 41;
constexpr std::int16_t data_mode_reply_size = 40;
static_assert(command_reply_size <= std::int16_t(Engine::modem_reply_capacity));

constexpr std::int16_t at_first_byte_ticks = 36;
constexpr std::int16_t at_gap_ticks = 9;
// About two minutes for each line of the modem while it dials; a short gap
// ends a line, so each line is a reply of its own.
constexpr std::int16_t dial_first_byte_ticks = 2160;
constexpr std::int16_t dial_gap_ticks = 2;
constexpr std::int16_t data_mode_first_byte_ticks = 90;
constexpr std::int16_t data_mode_gap_ticks = 9;

constexpr std::int16_t retry_pause_s = 2;
constexpr std::int16_t ticks_per_second = 18;

// "AT" + the longest text a caller passes (a profile command) + CR + NUL.
constexpr std::size_t at_command_capacity = 2 + 40 + 1 + 1;
static_assert(at_command_capacity >= 2 + SetupInfo::profile_command_capacity + 1);

// Whether "CONNECT" occurs somewhere not followed by a blank: a modem that
// reports no rate connects at 300 bit/s.
bool has_bare_connect(const char* reply) {
  constexpr char word[] = "CONNECT";
  for (; *reply != '\0'; ++reply) {
    std::size_t i = 0;
    while (word[i] != '\0' && reply[i] == word[i]) ++i;
    if (word[i] == '\0' && reply[i] != ' ') return true;
  }
  return false;
}

struct ResultRow {
  const char* text;
  Engine::DialResult code;
};

// Tested top to bottom; the first match wins. "CONNECT 12000" therefore
// counts as 1200, and "CONNECT 19200" matches none of them.
constexpr ResultRow connect_rows[] = {
    {"CONNECT 14400", Engine::DialResult::connect_14400},
    {"CONNECT 9600", Engine::DialResult::connect_9600},
    {"CONNECT 7200", Engine::DialResult::connect_7200},
    {"CONNECT 4800", Engine::DialResult::connect_4800},
    {"CONNECT 2400", Engine::DialResult::connect_2400},
    {"CONNECT 1200", Engine::DialResult::connect_1200},
    {"CONNECT 300", Engine::DialResult::connect_300},
};

// A fax call connects when the modem reports "CONNECT FAX" with the fax rate.
// These texts are recognised only on a fax call (a dial string ending in
// ";"): on a data call a fax machine at the far end cannot take part in the
// file exchange, and the call is better ended as an unknown reply than
// reported as connected. None of these texts contains a data CONNECT row's
// text, so the data rows never shadow them.
constexpr ResultRow fax_rows[] = {
    {"CONNECT FAX 9600", Engine::DialResult::fax_9600},
    {"CONNECT FAX 7200", Engine::DialResult::fax_7200},
    {"CONNECT FAX 4800", Engine::DialResult::fax_4800},
    {"CONNECT FAX 2400", Engine::DialResult::fax_2400},
};

constexpr ResultRow failure_rows[] = {
    {"NO CARRIER", Engine::DialResult::no_carrier},
    {"NO DIALTONE", Engine::DialResult::no_dialtone},
    {"NO DIAL TONE", Engine::DialResult::no_dialtone},
    {"LOCKED", Engine::DialResult::locked},
    {"BUSY", Engine::DialResult::busy},
};

struct ReactionRow {
  Engine::DialResult code;
  Engine::DialReaction reaction;
};

constexpr ReactionRow reaction_rows[] = {
    {Engine::DialResult::connect_14400, {"Connect QRV 14400.", 8, 48, 1}},
    {Engine::DialResult::connect_9600, {"Connect QRV 9600.", 12, 32, 1}},
    {Engine::DialResult::connect_7200, {"Connect QRV 7200.", 16, 24, 1}},
    {Engine::DialResult::connect_4800, {"Connect QRV 4800.", 24, 16, 1}},
    {Engine::DialResult::connect_2400, {"Connect QRV 2400.", 48, 8, 1}},
    {Engine::DialResult::connect_1200, {"Connect QRV 1200.", 96, 8, 1}},
    {Engine::DialResult::connect_300, {"Connect QRV 300.", 384, 8, 1}},
    // A fax connection runs the port at 19200 bit/s whatever the line rate,
    // and the block protocol's window does not apply to it.
    {Engine::DialResult::fax_2400, {"Connect FAX 2400.", 6, 0, 1}},
    {Engine::DialResult::fax_4800, {"Connect FAX 4800.", 6, 0, 1}},
    {Engine::DialResult::fax_7200, {"Connect FAX 7200.", 6, 0, 1}},
    {Engine::DialResult::fax_9600, {"Connect FAX 9600.", 6, 0, 1}},
    {Engine::DialResult::no_dialtone, {"No dialtone.", 0, 0, 0}},
    {Engine::DialResult::busy, {"Busy.", 0, 0, 0}},
    {Engine::DialResult::cancelled, {"Canceled by user.", 0, 0, 0}},
    {Engine::DialResult::locked, {"Dial locked.", 0, 0, 0}},
};

}  // namespace

bool Engine::reply_reports_dial_tone(const char* reply) {
  if (reply_contains(reply, "NO DIALTONE") || reply_contains(reply, "NO DIAL TONE")) return false;
  return reply_contains(reply, "DIAL TONE") || reply_contains(reply, "DIALTONE");
}

Engine::DialResult Engine::classify_dial_reply(const char* reply, bool fax_call) {
  for (const ResultRow& row : connect_rows) {
    if (reply_contains(reply, row.text)) return row.code;
  }
  if (has_bare_connect(reply)) return DialResult::connect_300;
  if (fax_call) {
    for (const ResultRow& row : fax_rows) {
      if (reply_contains(reply, row.text)) return row.code;
    }
  }
  for (const ResultRow& row : failure_rows) {
    if (reply_contains(reply, row.text)) return row.code;
  }
  return DialResult::unknown;
}

Engine::DialReaction Engine::dial_reaction(DialResult code) {
  for (const ReactionRow& row : reaction_rows) {
    if (row.code == code) return row.reaction;
  }
  // No carrier and unknown replies print nothing of their own.
  return DialReaction{nullptr, 0, 0, 0};
}

std::int16_t Engine::at_command(const char* text) {
  char command[at_command_capacity];
  format_text(command, sizeof command, "AT%.40s\r", text);
  com_send_paced(command);
  com_read_reply(modem_reply, command_reply_size, no_stop_byte, at_first_byte_ticks, at_gap_ticks,
                 ReplyMode::none);
  return reply_contains(modem_reply, "OK") ? 0 : -1;
}

Engine::DialResult Engine::dial_command(const char* dial_string) {
  char command[dial_command_capacity];
  format_text(command, sizeof command, "ATD%s\r", dial_string);
  com_send_paced(command);

  std::size_t length = 0;
  while (dial_string[length] != '\0') ++length;
  const bool fax_call = length > 0 && dial_string[length - 1] == ';';

  // Each wait for a line of the modem may be cancelled with ESC; a blank
  // then makes the modem abandon the dialling.
  const auto collect = [this] {
    if (com_read_reply(modem_reply, command_reply_size, no_stop_byte, dial_first_byte_ticks,
                       dial_gap_ticks, ReplyMode::escape_cancels) == -1) {
      com_put_byte(' ');
      return false;
    }
    return true;
  };

  if (!collect()) return DialResult::cancelled;
  if (reply_reports_dial_tone(modem_reply)) {
    con_line("Dialtone.");
    if (!collect()) return DialResult::cancelled;
  }
  while (reply_contains(modem_reply, "RINGING")) {
    con_line("Ringing.");
    if (!collect()) return DialResult::cancelled;
  }

  const DialResult code = classify_dial_reply(modem_reply, fax_call);
  if (code == DialResult::unknown) {
    con_write("Unknown Response:\n");
    con_write(modem_reply);
    con_write("\n");
  }
  return code;
}

void Engine::select_profile(std::int16_t selector) {
  if (selector < 1 || selector > 3) return;
  at_command(setup_info.profile_command[selector - 1]);
}

void Engine::restore_profile() {
  at_command(setup_info.profile_command[3]);
}

bool Engine::number_dialable(const char* number) {
  for (const char* p = number; *p != '\0'; ++p) {
    if (std::uint8_t(*p) < 32) return false;
  }
  return true;
}

std::int16_t Engine::dial_number(const char* path, std::int16_t& is_fax) {
  DialFields fields;
  if (read_dial_fields(path, fields) != 0) return -2;
  // A number that cannot be dialled as it stands is not dialled at all: cut at
  // the control character it might reach another station, or a wrong one.
  // The call counts as failed, so the message keeps its place in the queue
  // and falls silent once its attempts are used up.
  if (!number_dialable(fields.phone_number)) {
    con_write("Bad number, not dialled: ");
    con_line(path);
    return -2;
  }
  // The kind of the file decides everything about the call; is_fax only
  // tells the caller.
  const bool fax = fields.is_fax != 0;
  if (fax) is_fax = 1;

  char dial_string[dial_string_capacity];
  format_text(dial_string, sizeof dial_string, "%s%s%s", setup_info.dial_prefix,
              fields.phone_number, fax ? ";" : "");

  for (std::int16_t attempt = 1;;) {
    con_write("\nDialing ");
    if (fax) {
      con_write("FAX ");
    } else {
      if (setup_info.fax_class != 0) {
        com_send_paced("AT +FCLASS=0\r");
        com_read_reply(modem_reply, data_mode_reply_size, no_stop_byte, data_mode_first_byte_ticks,
                       data_mode_gap_ticks, ReplyMode::none);
        if (!reply_contains(modem_reply, "OK")) con_write("Set Data Mode failed.\n");
      }
      select_profile(fields.profile_selector);
      con_write("QRV ");
    }
    con_write(fields.phone_number);
    con_write(".\n");

    const DialReaction reaction = dial_reaction(dial_command(dial_string));
    if (reaction.console_line != nullptr) con_line(reaction.console_line);
    if (reaction.connected != 0) {
      if (reaction.divisor != 0) com_set_speed(reaction.divisor);
      report_work({.step = WorkReport::Step::connected, .divisor = reaction.divisor});
      if (reaction.window_frames != 0) link_window = reaction.window_frames;
      return 0;
    }

    ++attempt;
    hang_up();
    if (attempt > dial_attempt_limit) return -1;
    con_write("No connection, retrying in ");
    con_printf("%d", retry_pause_s);
    con_write(" seconds");
    for (std::int16_t s = 0; s < retry_pause_s; ++s) {
      delay_ticks(ticks_per_second);
      con_putc('.');
    }
  }
}

}  // namespace qrv::engine
