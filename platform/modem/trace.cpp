/*
 * Turns trace entries into text and keeps a bounded history of them. record() passes an entry to
 * the writer, if one is set, before storing it, and bytes() rebuilds one direction's stream from
 * the stored entries. Bytes already pushed out by the limit are therefore missing from bytes().
 */
#include "platform/modem/trace.h"

#include <cstdio>

namespace qrv::modem {

std::string format_trace_entry(const TraceEntry& entry) {
  char stamp[32];
  // The remainder is padded to six digits: an at_us of 12000005 reads 12.000005, not 12.5.
  std::snprintf(stamp, sizeof stamp, "%lld.%06lld", static_cast<long long>(entry.at_us / 1000000),
                static_cast<long long>(entry.at_us % 1000000));
  std::string out = stamp;
  const auto byte_text = [&](const char* arrow) {
    char text[16];
    const std::uint8_t b = entry.value;
    if (b >= 0x20 && b < 0x7f) {
      std::snprintf(text, sizeof text, " %s %02x '%c'", arrow, b, b);
    } else {
      std::snprintf(text, sizeof text, " %s %02x", arrow, b);
    }
    out += text;
  };
  const auto line_text = [&](const char* name) {
    out += ' ';
    out += name;
    out += entry.value ? " 1" : " 0";
  };
  switch (entry.what) {
    case TraceWhat::from_station:
      byte_text(">>");
      break;
    case TraceWhat::to_station:
      byte_text("<<");
      break;
    case TraceWhat::dtr:
      line_text("DTR");
      break;
    case TraceWhat::rts:
      line_text("RTS");
      break;
    case TraceWhat::cts:
      line_text("CTS");
      break;
    case TraceWhat::dsr:
      line_text("DSR");
      break;
    case TraceWhat::dcd:
      line_text("DCD");
      break;
    case TraceWhat::ri:
      line_text("RI");
      break;
  }
  return out;
}

void Trace::record(const TraceEntry& entry) {
  if (writer_) writer_(entry);
  if (max_entries_ == 0) return;
  // Room is made before the new entry goes in, so the deque never grows past max_entries_: with a
  // limit of 3, the fourth entry drops the first.
  if (entries_.size() >= max_entries_) entries_.pop_front();
  entries_.push_back(entry);
}

std::string Trace::bytes(TraceWhat direction) const {
  std::string out;
  for (const TraceEntry& entry : entries_) {
    if (entry.what == direction) out += static_cast<char>(entry.value);
  }
  return out;
}

}  // namespace qrv::modem
