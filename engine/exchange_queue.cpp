// The outgoing queue and the originating call.
//
// The scheduler calls scan_queue often with mode 1 (the new-files scan) and
// about once a minute with mode 0 (the full scan). The scan looks at every
// queued file "O*." in base_dir, in directory order, and runs one originating
// call for each that is due: dial, upload the file or ask for a download, hang
// up, log the call, then delete a delivered file or take an attempt off a
// failed one. A file that failed once is left to the full scans. A station
// that has been asked to stop ends the scan before its next call, and the
// call it cuts short costs no attempt.
#include "engine/engine.h"
#include "engine/format.h"

namespace qrv::engine {

namespace {

constexpr std::int16_t settle_ticks = 18;
constexpr std::uint16_t settle_drain_bytes = 2048;
// The answering station's prompt: up to 360 ticks for it to begin, read until
// 36 ticks of silence.
constexpr std::int16_t prompt_idle_ticks = 360;
constexpr std::int16_t prompt_gap_ticks = 36;
constexpr std::int16_t reply_idle_ticks = 180;
constexpr std::int16_t reply_gap_ticks = 18;
constexpr std::int16_t refusal_gap_ticks = 9;
// Refusal and ready replies are read up to their first blank.
constexpr std::int16_t short_reply_size = 80;
// Only the low 15 bits of a call's length count.
constexpr std::int32_t duration_mask = 0x7FFF;

}  // namespace

void Engine::scan_queue(std::int16_t mode) {
  char pattern[path_capacity];
  if (data_path(pattern, "O*.") != 0) return;
  std::int16_t found = find_first(pattern, 0, queue_search);
  // A station asked to stop starts no further call.
  while (found == 0 && !platform_.stop_requested()) {
    if (queue_search.size() != 0 && data_path(queue_path, queue_search.name()) == 0 &&
        is_due(queue_path, mode) != 0) {
      con_begin();
      con_line("\nOriginating call.");
      report_work({.step = WorkReport::Step::call_started, .path = queue_path});
      const std::int16_t result = originate_call(queue_path);
      // A call that failed once the station was asked to stop was cut short
      // by the stop (its transfer cancelled), not by the peer: it keeps its
      // attempt, as a call of a station that is killed does.
      if (result != 0 && !platform_.stop_requested()) spend_attempt(queue_path);
      report_work({.step = WorkReport::Step::call_ended, .path = queue_path, .result = result});
      con_end();
    }
    found = find_next(queue_search);
  }
}

std::int16_t Engine::is_due(const char* path, std::int16_t mode) {
  std::uint8_t header[MessageHeader::due_read_size];
  if (read_due_header(path, header) != 0) {
    con_write("File open error : ");
    con_line(path);
    return 0;
  }
  return header_is_due(header, mode, current_dos_date_time());
}

std::int16_t Engine::originate_call(const char* path) {
  speed_reset();
  const std::int16_t is_download = read_download_request(path, download_request);
  // A message too large for the block protocol is not even dialled. It counts
  // as a failed call, so it stays queued, is left to the full scans and falls
  // silent once its attempts are used up, instead of being reported again at
  // every scan.
  if (is_download == 0 && file_too_large(path)) {
    con_write("Message too large, not dialled: ");
    con_line(path);
    return -1;
  }
  std::int16_t is_fax = 0;
  if (dial_number(path, is_fax) != 0) {
    speed_reset();
    restore_profile();
    return -1;
  }
  ClockRecord start;
  read_clock(start);
  const std::int16_t result = is_download != 0
                                  ? request_download(download_request.request_text, link_window)
                                  : upload_file(path);
  ClockRecord end;
  read_clock(end);
  hang_up();
  speed_reset();
  const std::int32_t duration = ticks_between(start, end) & duration_mask;
  write_send_log(path, duration, result != 0 ? 1 : 0, is_download, download_request.log_label);
  if (result == 0) file_delete(path);
  restore_profile();
  return result == 0 ? 0 : -2;
}

std::int16_t Engine::upload_file(const char* path) {
  delay_ticks(settle_ticks);
  com_drain(settle_drain_bytes);
  com_read_reply(peer_reply, std::int16_t(peer_reply_capacity), no_stop_byte, prompt_idle_ticks,
                 prompt_gap_ticks, ReplyMode::none);
  com_send("upl:upl\r");
  com_read_reply(peer_reply, std::int16_t(peer_reply_capacity), no_stop_byte, reply_idle_ticks,
                 reply_gap_ticks, ReplyMode::none);
  if (!reply_contains(peer_reply, "rdy")) return -1;
  const std::int16_t result = send_file_blocks(path, link_window);
  if (result == 0) {
    com_read_reply(peer_reply, short_reply_size, ' ', reply_idle_ticks, refusal_gap_ticks,
                   ReplyMode::none);
  }
  com_send("off:off\r");
  return result;
}

Engine::DownloadReply Engine::classify_download_reply(const char* reply) {
  if (reply[0] == '\0') return DownloadReply::no_answer;
  if (reply_contains(reply, "err")) return DownloadReply::transmission_error;
  if (reply_contains(reply, "fnf")) return DownloadReply::not_found;
  if (reply_contains(reply, "noa")) return DownloadReply::no_access;
  if (reply_contains(reply, "ncp")) return DownloadReply::not_message;
  if (reply_contains(reply, "rdy")) return DownloadReply::ready;
  return DownloadReply::unknown;
}

const char* Engine::download_reply_line(DownloadReply reply) {
  switch (reply) {
    case DownloadReply::no_answer:
      return "No answer";
    case DownloadReply::transmission_error:
      return "Transmission error.";
    case DownloadReply::not_found:
      return "File not found.";
    case DownloadReply::no_access:
      return "No Access.";
    case DownloadReply::not_message:
      return "File is not in QRV format.";
    case DownloadReply::ready:
      return nullptr;
    case DownloadReply::unknown:
      return "Unknown response.";
  }
  return "Unknown response.";
}

std::int16_t Engine::send_request_line(const char* text) {
  std::size_t length = 0;
  while (text[length] != '\0') ++length;
  format_text(request_line, sizeof request_line, "%s|%u\r", text,
              unsigned(block_check(text, std::uint16_t(length))));
  return com_send(request_line);
}

std::int16_t Engine::request_download(const char* request_text, std::int16_t window) {
  delay_ticks(settle_ticks);
  com_drain(settle_drain_bytes);
  com_read_reply(peer_reply, std::int16_t(peer_reply_capacity), no_stop_byte, prompt_idle_ticks,
                 prompt_gap_ticks, ReplyMode::none);

  // The line goes out in lower case and the check is taken over exactly the
  // bytes sent, so that the peer checks what it received.
  char line[4 + DownloadRequest::text_capacity];
  std::size_t n = 0;
  for (const char* p = "dnl "; *p != '\0'; ++p) line[n++] = *p;
  for (const char* p = request_text; *p != '\0' && n + 1 < sizeof line; ++p) {
    line[n++] = lower_case(*p);
  }
  line[n] = '\0';
  send_request_line(line);

  com_read_reply(peer_reply, short_reply_size, ' ', reply_idle_ticks, refusal_gap_ticks,
                 ReplyMode::none);
  const DownloadReply reply = classify_download_reply(peer_reply);
  if (reply != DownloadReply::ready) {
    con_line(download_reply_line(reply));
    return -1;
  }
  const std::int16_t result = receive_file_blocks(next_incoming_name(), window, 1);
  com_send("off:off\r");
  return result;
}

}  // namespace qrv::engine
