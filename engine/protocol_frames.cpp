// What both sides of the block protocol share: numbering, frames, the control
// sequences and the table of transfer events.
//
// A block's number on the line is its count modulo M, M = block_modulus(a), as
// one byte followed by its complement. M is also the number of frames the
// sender loads from the file at once and the receiver collects before writing,
// so the number on the line is at the same time the frame's place in the
// frame buffer.
//
// Every failure and every success of a transfer is one event of the table
// below, named by a TransferEvent. transfer_event_rule() and
// transfer_event_result() are its rules without side effects; transfer_event()
// carries them out.
#include "engine/engine.h"

namespace qrv::engine {

namespace {

using Event = Engine::TransferEvent;
using Reply = Engine::TransferReply;
using Result = Engine::TransferResult;

constexpr Engine::TransferEventRule transfer_event_table[] = {
    // event, message, ends_line, counted, reply, result
    {Event::cancelled, "\nTransfer canceled from keyboard.", true, false, Reply::cancel,
     Result::failed},
    {Event::input_empty, "Input file is empty\a", true, false, Reply::none, Result::go_on},
    {Event::ack_timeout, "Timeout waiting for ACK", true, false, Reply::none, Result::failed},
    {Event::resending, "resending block", true, true, Reply::none, Result::go_on},
    {Event::etb_unacknowledged, "\nReceiver did not acknowledge ETB.", true, false, Reply::none,
     Result::failed},
    {Event::transmitted, "Successful transmission", false, false, Reply::eot, Result::sent},
    {Event::read_failed, "Fatal error reading disk.", true, false, Reply::none, Result::failed},
    {Event::soh_timeout, "Timeout waiting for SOH", true, true, Reply::sync_or_nak, Result::go_on},
    {Event::data_error, "\nData error detected. Requesting retransmission.", true, true, Reply::nak,
     Result::go_on},
    {Event::not_soh, "\nByte received but not SOH", true, true, Reply::nak, Result::go_on},
    {Event::block_data_timeout, "\nTimeout waiting for block data", true, true, Reply::nak,
     Result::go_on},
    {Event::bad_block_number, "\nBad block number", true, true, Reply::nak, Result::go_on},
    {Event::sequence_error, "Block sequence error.", true, true, Reply::nak, Result::go_on},
    {Event::write_failed, "Fatal error writing disk.", true, false, Reply::cancel, Result::failed},
    {Event::received, "Successful reception", false, false, Reply::ack, Result::received},
};
static_assert(sizeof(transfer_event_table) / sizeof(transfer_event_table[0]) == 15);

}  // namespace

std::int16_t Engine::block_modulus(std::int16_t window_frames) {
  return window_frames >= 32 ? window_frames : 32;
}

void Engine::begin_transfer(std::int16_t window_frames) {
  engine_assert(window_frames >= 1 && window_frames <= std::int16_t(BlockFrame::window_frames_max));
  transfer_window = window_frames;
  transfer_modulus = block_modulus(window_frames);
}

std::int16_t Engine::send_ack(std::int16_t n) {
  const std::int16_t number = std::int16_t(n % transfer_modulus);
  com_put_byte(protocol_ack);
  com_put_byte(number);
  com_put_byte(block_number_complement(number));
  return 0;
}

std::int16_t Engine::send_nak(std::int16_t n) {
  const std::int16_t number = std::int16_t(n % transfer_modulus);
  // The first 21 stops the sender; the number follows only once the frame
  // bytes still in flight have been thrown away, so that the sender does not
  // take a data byte for it.
  com_put_byte(protocol_nak);
  com_drain(std::uint16_t(std::size_t(transfer_window) * BlockFrame::frame_size));
  com_put_byte(protocol_nak);
  com_put_byte(number);
  com_put_byte(block_number_complement(number));
  return 0;
}

Engine::LineByte Engine::classify_line_byte(std::int16_t b) {
  if (b < 0) return LineByte::none;
  switch (b) {
    case BlockFrame::soh:
      return LineByte::soh;
    case protocol_eot:
      return LineByte::eot;
    case protocol_ack:
      return LineByte::ack;
    case protocol_nak:
      return LineByte::nak;
    case protocol_etb:
      return LineByte::etb;
    case protocol_sync:
      return LineByte::sync;
    default:
      return LineByte::other;
  }
}

std::int16_t Engine::read_block_number() {
  const std::int16_t number = com_get_byte(2);
  if (number < 0) return -1;
  const std::int16_t check = com_get_byte(2);
  if (check < 0) return -1;
  if (std::uint8_t(~check ^ number) != 0) return -1;
  return number;
}

std::int16_t Engine::fill_frames(std::uint8_t* buffer, std::int16_t count, std::int16_t first,
                                 std::int16_t file) {
  // The buffer holds a load of M frames, zeroed behind the last one built: a
  // load of more is a caller's fault.
  engine_assert(count >= 0 && count <= transfer_modulus);
  std::int16_t built = 0;
  std::int16_t number = first;
  std::uint8_t* place = buffer;
  while (built < count) {
    mem_fill(staging_area, 0, BlockFrame::data_size);
    const std::int16_t got = file_read(file, staging_area, BlockFrame::data_size);
    if (got <= 0 || file_error != 0) break;
    const std::int16_t line_number = std::int16_t(number % transfer_modulus);
    place[0] = BlockFrame::soh;
    place[BlockFrame::number_offset] = std::uint8_t(line_number);
    place[BlockFrame::complement_offset] = block_number_complement(line_number);
    mem_copy(staging_area, place + BlockFrame::data_offset, BlockFrame::data_size);
    const std::uint16_t check = block_check(staging_area, BlockFrame::data_size);
    place[BlockFrame::check_offset] = std::uint8_t(check);
    place[BlockFrame::check_offset + 1] = std::uint8_t(check >> 8);
    place += BlockFrame::frame_size;
    ++number;
    ++built;
  }
  if (built > 0) {
    mem_fill(place, 0,
             std::uint16_t(std::size_t(transfer_modulus - built) * BlockFrame::frame_size));
  }
  return built;
}

const Engine::TransferEventRule& Engine::transfer_event_rule(TransferEvent event) {
  for (const TransferEventRule& rule : transfer_event_table) {
    if (rule.event == event) return rule;
  }
  engine_assertion_failed(__FILE__, __LINE__);
}

Engine::TransferResult Engine::transfer_event_result(const TransferEventRule& rule,
                                                     std::int16_t count, std::int16_t limit,
                                                     bool& over_limit) {
  over_limit = false;
  if (rule.result != TransferResult::go_on) return rule.result;
  if (count > limit) {
    over_limit = true;
    return TransferResult::failed;
  }
  return TransferResult::go_on;
}

Engine::TransferResult Engine::transfer_event(TransferEvent event, std::int16_t n,
                                              std::int16_t& count, std::int16_t limit) {
  const TransferEventRule& rule = transfer_event_rule(event);
  if (rule.ends_line) {
    con_line(rule.message);
  } else {
    con_write(rule.message);
  }
  if (rule.counted) ++count;
  switch (rule.reply) {
    case TransferReply::none:
      break;
    case TransferReply::cancel:
      com_put_byte(protocol_can);
      break;
    case TransferReply::eot:
      com_put_byte(protocol_eot);
      break;
    case TransferReply::ack:
      send_ack(n);
      break;
    case TransferReply::nak:
      send_nak(n);
      break;
    case TransferReply::sync_or_nak:
      if (sync_flag != 0) {
        con_line("\nAttempting to synchronize.");
        com_put_byte(protocol_sync);
      } else {
        send_nak(n);
      }
      break;
  }
  bool over_limit = false;
  const TransferResult result = transfer_event_result(rule, count, limit, over_limit);
  if (over_limit) con_line(transfer_limit_line);
  return result;
}

}  // namespace qrv::engine
