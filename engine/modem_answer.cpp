// Answering a call, up to the caller's command and back to an idle modem.
//
// The scheduler has already taken the first byte of the modem's RING message
// off the line. answer_call waits for the configured number of rings (the
// rest of that first message counts as one), answers with the setup's answer
// command, takes the line speed and the protocol window from the CONNECT
// message, prompts the caller until it names a command, hands the line to the
// command service, and finally hangs up and restores the port speed. A call
// that stops ringing before it is answered leaves the modem alone.
#include "engine/engine.h"

namespace qrv::engine {

namespace {

// Ring and connect replies keep at most 49 characters.
constexpr std::int16_t modem_reply_size = 50;
static_assert(modem_reply_size <= std::int16_t(Engine::modem_reply_capacity));
constexpr std::int16_t ring_idle_ticks = 360;
constexpr std::int16_t ring_gap_ticks = 18;
constexpr std::int16_t answer_settle_ticks = 18;
constexpr std::uint16_t answer_drain_bytes = 128;
constexpr std::int16_t connect_idle_ticks = 360;
constexpr std::int16_t connect_gap_ticks = 9;

// The first prompt comes this long after the connect; option n gives callers
// that need it more time.
constexpr std::int16_t prompt_wait_ticks = 36;
constexpr std::int16_t prompt_long_wait_ticks = 180;
// After a long line without a command the caller gets a pause before the next
// prompt.
constexpr std::int16_t prompt_again_ticks = 126;
constexpr std::uint16_t prompt_drain_bytes = 4096;
constexpr std::int16_t command_idle_ticks = 180;
constexpr std::int16_t command_gap_ticks = 18;
// A line up to this long without a command ends the prompting.
constexpr std::int16_t short_line_bytes = 20;
// A caller that keeps sending long lines without a command is hung up on
// after this many prompts (about two minutes), so that no caller can hold
// the line and the station for good; a caller that means to send a command
// has named it long before.
constexpr std::int16_t prompt_limit = 10;

struct ConnectRow {
  const char* text;
  Engine::ConnectReaction reaction;
};

constexpr ConnectRow connect_rows[] = {
    {"CONNECT 14400", {8, 48, "Connect QRV 14400."}},
    {"CONNECT 9600", {12, 32, "Connect QRV 9600."}},
    {"CONNECT 7200", {16, 24, "Connect QRV 7200."}},
    {"CONNECT 4800", {24, 16, "Connect QRV 4800."}},
    {"CONNECT 2400", {48, 8, "Connect QRV 2400."}},
    {"CONNECT 1200", {96, 8, "Connect QRV 1200."}},
    {"CONNECT 300", {384, 8, "Connect QRV 300."}},
};
constexpr Engine::ConnectReaction connect_300 = {384, 8, "Connect QRV 300."};
constexpr Engine::ConnectReaction no_connect = {0, 0, nullptr};

// Whether "CONNECT" occurs anywhere not followed by a blank (a connect
// message without a rate).
bool bare_connect(const char* reply) {
  constexpr char word[] = "CONNECT";
  for (const char* p = reply; *p != '\0'; ++p) {
    std::size_t i = 0;
    while (word[i] != '\0' && p[i] == word[i]) ++i;
    if (word[i] == '\0' && p[i] != ' ') return true;
  }
  return false;
}

// The command line from its first "dnl" on.
char* find_text(char* text, const char* part) {
  for (char* p = text; *p != '\0'; ++p) {
    std::size_t i = 0;
    while (part[i] != '\0' && p[i] == part[i]) ++i;
    if (part[i] == '\0') return p;
  }
  return nullptr;
}

}  // namespace

Engine::ConnectReaction Engine::connect_reaction(const char* reply) {
  for (const ConnectRow& row : connect_rows) {
    if (reply_contains(reply, row.text)) return row.reaction;
  }
  if (bare_connect(reply)) return connect_300;
  return no_connect;
}

bool Engine::prompt_answered(std::int16_t count, const char* reply) {
  if (count <= short_line_bytes) return true;
  return reply_contains(reply, "upl") || reply_contains(reply, "dnl");
}

std::int16_t Engine::answer_call() {
  report_work({.step = WorkReport::Step::call_started});
  // Every way out of the call reports its end.
  const auto ended = [this] {
    report_work({.step = WorkReport::Step::call_ended});
    return std::int16_t(0);
  };
  con_line("\nRing.");
  std::int16_t remaining = setup_info.ring_count;
  if (setup_info.ring_count > 1) con_line("\nPress (Space) to answer phone.");
  while (remaining > 0) {
    const std::int16_t r =
        com_read_reply(modem_reply, modem_reply_size, no_stop_byte, ring_idle_ticks, ring_gap_ticks,
                       ReplyMode::space_cancels);
    if (r == 0) return ended();
    if (r == -2) break;
    --remaining;
  }

  com_send_paced(setup_info.answer_command);
  con_line("\nAnswering call.");
  delay_ticks(answer_settle_ticks);
  com_drain(answer_drain_bytes);
  com_read_reply(modem_reply, modem_reply_size, no_stop_byte, connect_idle_ticks, connect_gap_ticks,
                 ReplyMode::none);

  const ConnectReaction reaction = connect_reaction(modem_reply);
  if (reaction.divisor == 0) {
    hang_up();
    speed_reset();
    return ended();
  }
  com_set_speed(reaction.divisor);
  report_work({.step = WorkReport::Step::connected, .divisor = reaction.divisor});
  link_window = reaction.window_frames;
  con_line(reaction.console_line);

  std::int16_t wait_ticks = setup_info.long_pause != 0 ? prompt_long_wait_ticks : prompt_wait_ticks;
  for (std::int16_t prompts = 0; prompts < prompt_limit; ++prompts) {
    delay_ticks(wait_ticks);
    com_drain(prompt_drain_bytes);
    com_send("\n: ");
    const std::int16_t n =
        com_read_reply(peer_reply, std::int16_t(peer_reply_capacity), no_stop_byte,
                       command_idle_ticks, command_gap_ticks, ReplyMode::none);
    if (prompt_answered(n, peer_reply)) break;
    wait_ticks = prompt_again_ticks;
  }

  if (reply_contains(peer_reply, "upl")) {
    report_work({.step = WorkReport::Step::request, .text = peer_reply});
    serve_upload(link_window);
  } else if (char* request = find_text(peer_reply, "dnl")) {
    report_work({.step = WorkReport::Step::request, .text = request});
    if (serve_download(request, link_window) == 0) write_mailbox_log(request);
  }

  hang_up();
  speed_reset();
  return ended();
}

}  // namespace qrv::engine
