/*
 * Tracks the station's state, its call and its transfer, and turns them into the key and value
 * pairs of the status file. Scheduler calls and engine reports first update the members; publish()
 * then has fields() pick those that fit the current state and hands them to the writer. The
 * reports must come in the order of the work, because the end of a transfer or call is judged by
 * what its start left in the members.
 */
#include "win/station_status.h"

#include <cstring>

#include "engine/engine.h"
#include "engine/message_header.h"
#include "hosted/clock.h"

namespace qrv::win {

namespace {

using engine::MessageHeader;
using engine::WorkReport;

constexpr loop::micros window_write_gap_us = loop::s_to_us(1);
constexpr std::int64_t block_bytes = engine::BlockFrame::data_size;

// A blank-padded field of the header without its padding, cut at a zero byte.
std::string field_text(const std::uint8_t* header, std::size_t offset, std::size_t size) {
  std::string text(reinterpret_cast<const char*>(header + offset), size);
  // The cut at the zero comes before the blanks are trimmed, so that blanks in front of the zero
  // go too: "555 ", a zero and "xy" give "555". A field without a zero keeps its full size here.
  text.resize(std::strlen(text.c_str()));
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

}  // namespace

StationStatus::StationStatus(loop::Loop& loop, hosted::HostFiles& files, std::string directory)
    : loop_(loop), files_(files), directory_(std::move(directory)) {}

std::string StationStatus::now_text() const {
  return hosted::format_local_time(loop_.local_time());
}

void StationStatus::starting() {
  state_ = State::starting;
  started_ = now_text();
  publish();
}

void StationStatus::idle(std::int64_t new_scan_s, std::int64_t full_scan_s) {
  const std::int64_t now = hosted::local_seconds(loop_.local_time());
  const std::int64_t next_new = now + new_scan_s;
  const std::int64_t next_full = now + full_scan_s;
  // The forecast moves by a few seconds as work takes time; only a change
  // that a reader would notice is written.
  const auto moved = [](std::int64_t a, std::int64_t b) { return a > b + 2 || b > a + 2; };
  // The comparison is with the forecast last written, not the last one seen, so a slow drift adds
  // up until it shows: with 100 written, 102 is passed over and 103 is written.
  if (state_ == State::idle && forecast_ && !moved(next_new, next_new_scan_) &&
      !moved(next_full, next_full_scan_)) {
    return;
  }
  state_ = State::idle;
  forecast_ = true;
  next_new_scan_ = next_new;
  next_full_scan_ = next_full;
  publish();
}

void StationStatus::stopped() {
  state_ = State::stopped;
  stopped_ = now_text();
  publish();
}

void StationStatus::report(const WorkReport& report) {
  switch (report.step) {
    case WorkReport::Step::call_started:
      call_started(report.path);
      break;
    case WorkReport::Step::transfer_started:
      transfer_started(report);
      break;
    case WorkReport::Step::window_done: {
      blocks_ = report.blocks;
      const loop::micros elapsed_us = loop_.now_us() - transfer_started_us_;
      if (elapsed_us > 0) {
        // The average since the transfer started, not the speed of the last window: 4096 bytes in
        // 2,000,000 us give 2048. The cast makes the product 64 bits wide.
        bytes_per_second_ = std::int64_t(blocks_) * block_bytes * 1'000'000 / elapsed_us;
      }
      // Windows follow each other quickly on a fast line: the file is
      // written only now and then.
      if (loop_.now_us() - last_write_us_ < window_write_gap_us) return;
      break;
    }
    case WorkReport::Step::transfer_ended:
      blocks_ = report.blocks;
      transfer_ = report.result != 0               ? Transfer::failed
                  : transfer_ == Transfer::sending ? Transfer::sent
                                                   : Transfer::received;
      break;
    case WorkReport::Step::call_ended:
      call_ended(report.result);
      break;
    case WorkReport::Step::connected:
    case WorkReport::Step::request:
    case WorkReport::Step::refused:
      // Nothing the status file shows.
      return;
  }
  publish();
}

// The previous call's details are cleared first, because the early returns below leave the fields
// as they are and report() publishes them all the same. A null queue_file marks an answering call,
// which gets no number, request or label.
void StationStatus::call_started(const char* queue_file) {
  state_ = State::call;
  originating_ = queue_file != nullptr;
  call_started_ = now_text();
  queue_file_ = originating_ ? queue_file : "";
  number_.clear();
  request_.clear();
  label_.clear();
  transfer_ = Transfer::none;
  file_.clear();
  if (!originating_) return;
  // The header as the engine is about to read it for the call.
  std::uint8_t header[MessageHeader::download_read_size] = {};
  std::uint16_t error = 0;
  const std::int16_t handle = files_.file_open_read(queue_file, error);
  if (error != 0) return;
  // The buffer starts as zeros, so field_text() ends a text where a short read stopped.
  files_.file_read(handle, header, sizeof header, error);
  files_.file_close(handle, error);
  number_ =
      field_text(header, MessageHeader::phone_number_offset, MessageHeader::phone_number_size);
  const bool download =
      header[MessageHeader::download_flag_offset] == MessageHeader::download_request;
  request_ = download ? "download" : "upload";
  // send.log's label: the wanted file of a request, else the log label.
  label_ =
      download
          ? field_text(header, MessageHeader::request_name_offset, MessageHeader::log_label_size)
          : field_text(header, MessageHeader::log_label_offset, MessageHeader::log_label_size);
}

// The total stays -1 for a file being received, or one that cannot be opened or measured; fields()
// then leaves out the total and the time left.
void StationStatus::transfer_started(const WorkReport& report) {
  transfer_ = report.sending ? Transfer::sending : Transfer::receiving;
  file_ = report.path != nullptr ? report.path : "";
  transfer_started_ = now_text();
  transfer_started_us_ = loop_.now_us();
  window_frames_ = report.window_frames;
  blocks_ = 0;
  blocks_total_ = -1;
  bytes_per_second_ = -1;
  if (!report.sending || report.path == nullptr) return;
  std::uint16_t error = 0;
  const std::int16_t handle = files_.file_open_read(report.path, error);
  if (error != 0) return;
  const std::int32_t size = files_.file_seek(handle, 0, 2, error);
  // Rounds up: one byte over a full block counts as another block, and an empty file gives 0.
  if (error == 0) blocks_total_ = std::int32_t((size + block_bytes - 1) / block_bytes);
  files_.file_close(handle, error);
}

// An originating call is judged by the engine's result and named by its queued file; an answering
// one is judged by how its last transfer ended and named by that transfer's file. So transfer_
// must be read before it is reset to none.
void StationStatus::call_ended(std::int16_t result) {
  state_ = State::idle;
  last_call_ = originating_ ? "originating" : "answering";
  last_call_ended_ = now_text();
  last_call_number_ = number_;
  if (originating_) {
    last_call_file_ = queue_file_;
    last_call_result_ = result == 0 ? "delivered" : result == -1 ? "no connection" : "failed";
  } else {
    last_call_file_ = file_;
    last_call_result_ = transfer_ == Transfer::received ? "received"
                        : transfer_ == Transfer::sent   ? "served"
                        : transfer_ == Transfer::failed ? "failed"
                                                        : "no transfer";
  }
  transfer_ = Transfer::none;
  // The scheduler's next idle() gives the forecast again.
  forecast_ = false;
}

hosted::StatusFields StationStatus::fields() const {
  hosted::StatusFields f;
  auto add = [&f](const char* key, const std::string& value) { f.emplace_back(key, value); };
  auto add_time = [&](const char* key, std::int64_t local_seconds) {
    add(key, hosted::format_local_time(hosted::local_time_of(local_seconds)));
  };
  add("format", hosted::station_status_format);
  add("started", started_);
  add("updated", now_text());
  // Indexed by the value of State, so the names must keep the order of that enum.
  static constexpr const char* state_names[] = {"starting", "idle", "call", "stopped"};
  add("state", state_names[static_cast<int>(state_)]);
  if (state_ == State::stopped) add("stopped", stopped_);
  if (state_ == State::idle && forecast_) {
    add_time("next_new_scan", next_new_scan_);
    add_time("next_full_scan", next_full_scan_);
  }
  if (state_ == State::call) {
    add("call", originating_ ? "originating" : "answering");
    add("call_started", call_started_);
    if (originating_) {
      add("queue_file", queue_file_);
      add("number", number_);
      add("request", request_);
      add("label", label_);
    }
    if (transfer_ != Transfer::none) {
      // Follows the order of Transfer; the empty name stands for none, which the test above keeps
      // out.
      static constexpr const char* transfer_names[] = {"",     "sending",  "receiving",
                                                       "sent", "received", "failed"};
      add("transfer", transfer_names[static_cast<int>(transfer_)]);
      add("file", file_);
      add("window", std::to_string(window_frames_));
      add("blocks", std::to_string(blocks_));
      if (blocks_total_ >= 0) add("blocks_total", std::to_string(blocks_total_));
      add("transfer_started", transfer_started_);
      if (bytes_per_second_ > 0) {
        add("bytes_per_second", std::to_string(bytes_per_second_));
        // An unknown total of -1 fails this test. With 60 blocks left and a speed of 10 blocks'
        // bytes a second, the result is 6.
        if (transfer_ == Transfer::sending && blocks_total_ >= blocks_) {
          add("seconds_left",
              std::to_string((blocks_total_ - blocks_) * block_bytes / bytes_per_second_));
        }
      }
    }
  }
  if (!last_call_.empty()) {
    add("last_call", last_call_);
    add("last_call_ended", last_call_ended_);
    add("last_call_file", last_call_file_);
    if (!last_call_number_.empty()) add("last_call_number", last_call_number_);
    add("last_call_result", last_call_result_);
  }
  return f;
}

void StationStatus::publish() {
  // Set before the outcome is known, so a failed write also starts the gap that window reports
  // keep.
  last_write_us_ = loop_.now_us();
  const std::string error = hosted::write_station_status(directory_, fields());
  if (error.empty()) {
    ++writes_;
    write_error_.clear();
    return;
  }
  // The same reason again is not new, so a lasting failure is told once. A good write clears the
  // text, after which that reason counts as new again.
  if (error != write_error_) write_error_new_ = true;
  write_error_ = error;
}

// The pointer leads into write_error_, so use it before the next publish().
const char* StationStatus::new_write_error() {
  if (!write_error_new_) return nullptr;
  write_error_new_ = false;
  return write_error_.c_str();
}

}  // namespace qrv::win
