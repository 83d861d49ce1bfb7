/*
 * Gathers the engine's work reports about one answered call into a record and appends it to the
 * log as a single line when the call ends. CallLog::report works as a small state machine:
 * call_started resets the record and decides whether the call counts, later steps fill in fields,
 * and call_ended formats and writes them. User and file names pass through field_of on their way
 * into the record. A failed write is kept until new_write_error hands it out.
 */
#include "win/call_log.h"

#include "engine/message_header.h"
#include "hosted/atomic_file.h"
#include "hosted/clock.h"

namespace qrv::win {

namespace {

using engine::WorkReport;

// The request line: "dnl ", the user in 8 bytes, the file name up to the
// "|" of the check value.
constexpr std::size_t request_user_offset = 4;
constexpr std::size_t request_user_size = engine::MessageHeader::request_user_size;
// With 4 bytes of command and 8 of user, the name starts at offset 12.
constexpr std::size_t request_name_offset = request_user_offset + request_user_size;
constexpr std::size_t field_bytes_max = 64;

// A field of what the caller sent, fit for the log: printable, no blanks.
std::string field_of(std::string_view text) {
  // Bytes are replaced one for one, so "my file" becomes "my?file"; what lies beyond
  // field_bytes_max is cut without a mark.
  std::string out;
  for (const char c : text.substr(0, field_bytes_max)) {
    const auto byte = static_cast<unsigned char>(c);
    out += byte > ' ' && byte < 127 ? c : '?';
  }
  return out;
}

// A line without "upl" counts as a download, even one too short to hold a user or a name. For an
// upload no name is taken here; it comes with the transfer_started report.
void take_request(const char* text, AnsweredCall& call) {
  std::string_view line(text);
  if (line.find("upl") != std::string_view::npos) {
    call.request = AnsweredCall::Request::upload;
    return;
  }
  call.request = AnsweredCall::Request::download;
  // What the station reads of the request ends at the check value.
  line = line.substr(0, line.find('|'));
  if (line.size() > request_user_offset) {
    std::string_view user = line.substr(request_user_offset, request_user_size);
    while (!user.empty() && user.back() == ' ') user.remove_suffix(1);
    call.user = field_of(user);
  }
  if (line.size() > request_name_offset) call.file = field_of(line.substr(request_name_offset));
}

// The codes are searched anywhere in the reply and the first match in this order wins. "other"
// also covers the "?" that report stores for a refusal without text.
const char* refusal_reason(const std::string& reply) {
  if (reply.find("err") != std::string::npos) return "bad-request";
  if (reply.find("noa") != std::string::npos) return "user-not-allowed";
  if (reply.find("fnf") != std::string::npos) return "file-not-found";
  if (reply.find("ncp") != std::string::npos) return "not-a-message-file";
  return "other";
}

}  // namespace

std::string call_log_line(const AnsweredCall& call) {
  using Request = AnsweredCall::Request;
  std::string line = call.started + " seconds=" + std::to_string(call.seconds);
  if (call.rate != 0) {
    // Indexed by the enum's value, so the order must match AnsweredCall::Request.
    static constexpr const char* request_names[] = {"none", "upload", "download"};
    line += " rate=" + std::to_string(call.rate) +
            " request=" + request_names[static_cast<int>(call.request)];
  }
  if (call.request == Request::download) line += " user=" + call.user;
  if (call.request != Request::none && !call.file.empty()) line += " file=" + call.file;
  // The first condition that holds names the result, so order matters: a refused call also has
  // transfer_done false, and would read "failed" if that were tested before the refusal.
  const char* result = call.rate == 0                    ? "no-connection"
                       : call.request == Request::none   ? "no-command"
                       : !call.refusal.empty()           ? "refused"
                       : !call.transfer_done             ? "failed"
                       : call.request == Request::upload ? "received"
                                                         : "served";
  line += std::string(" result=") + result;
  if (call.transfer_started) line += " blocks=" + std::to_string(call.blocks);
  if (!call.refusal.empty()) line += std::string(" reason=") + refusal_reason(call.refusal);
  return line + "\n";
}

CallLog::CallLog(loop::Loop& loop, std::string directory)
    : loop_(loop), directory_(std::move(directory)) {}

void CallLog::report(const WorkReport& report) {
  using Step = WorkReport::Step;
  // Handled ahead of the answering_ test because this step sets that flag; a null path marks an
  // answered call.
  if (report.step == Step::call_started) {
    // Only answered calls: this station's own are in send.log.
    answering_ = report.path == nullptr;
    if (!answering_) return;
    call_ = AnsweredCall{};
    call_.started = hosted::format_local_time(loop_.local_time());
    started_us_ = loop_.now_us();
    return;
  }
  if (!answering_) return;
  switch (report.step) {
    case Step::connected:
      // A divisor of 8 gives 14400. Rate 0 means "never connected" to call_log_line, which then
      // leaves out rate and request.
      if (report.divisor > 0) call_.rate = 115200 / report.divisor;
      break;
    case Step::request:
      if (report.text != nullptr) take_request(report.text, call_);
      break;
    case Step::refused:
      // The "?" keeps the refusal non-empty, so that the line still says "refused".
      call_.refusal = report.text != nullptr ? report.text : "?";
      break;
    case Step::transfer_started:
      call_.transfer_started = true;
      // An upload's incoming file; a download keeps the name as asked.
      if (call_.request == AnsweredCall::Request::upload && report.path != nullptr) {
        call_.file = field_of(report.path);
      }
      break;
    case Step::window_done:
      // Updated at every window, so a call that ends without a transfer_ended report still logs
      // its last count.
      call_.blocks = report.blocks;
      break;
    case Step::transfer_ended:
      call_.blocks = report.blocks;
      call_.transfer_done = report.result == 0;
      break;
    case Step::call_ended: {
      answering_ = false;
      // Adding half a second rounds to the nearest second: 41.6 s is logged as 42, 41.4 s as 41.
      call_.seconds = (loop_.now_us() - started_us_ + 500'000) / 1'000'000;
      const std::string error =
          hosted::append_to_host_file(directory_, call_log_name, call_log_line(call_));
      // An error equal to the previous one is not announced again, so a lasting fault is told once
      // and not after every call. A successful write empties write_error_, which makes the same
      // fault new if it returns.
      if (!error.empty() && error != write_error_) write_error_new_ = true;
      write_error_ = error;
      break;
    }
    case Step::call_started:
      break;
  }
}

// The pointer refers to write_error_, so its text is good only until the next answered call ends.
const char* CallLog::new_write_error() {
  if (!write_error_new_) return nullptr;
  write_error_new_ = false;
  return write_error_.c_str();
}

}  // namespace qrv::win
