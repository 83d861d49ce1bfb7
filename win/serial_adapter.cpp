#include "win/serial_adapter.h"

#include <cstdio>
#include <cstring>

#include "engine/engine.h"
#include "platform/winapi/desktop.h"
#include "platform/winapi/window.h"

namespace qrv::win {

using namespace winapi;

std::int16_t SerialAdapter::com_open(const char* name, std::int16_t flow) {
  // A failed open leaves a port that is already open as it was, so that
  // com_close still closes it.
  const int id = OpenComm(name, queue_bytes, queue_bytes);
  if (id < 0) return open_failed;
  std::snprintf(name_, sizeof name_, "%s", name);
  id_ = id;
  open_ = true;
  char definition[24];
  std::snprintf(definition, sizeof definition, "%s:1200,n,8,1", name_);
  if (engine_ != nullptr) {
    engine_->com_port_opened();
  } else {
    trace_ = 0;
  }
  if (BuildCommDCB(definition, &dcb_) < 0) return definition_refused;
  if (flow == 1) {
    dcb_.fOutxCtsFlow = 1;
    dcb_.fRtsflow = 1;
    dcb_.CtsTimeout = cts_timeout_ms;
  }
  if (SetCommState(&dcb_) < 0) return state_refused;
  follow_port_rate();
  return open_ok;
}

void SerialAdapter::set_call_rate(std::uint32_t bits_per_second) {
  call_bps_ = bits_per_second;
  if (open_) follow_port_rate();
}

void SerialAdapter::follow_port_rate() {
  DCB now{};
  if (GetCommState(id_, &now) < 0) return;
  const std::uint32_t port_bps = CommRateBitsPerSecond(now.BaudRate);
  // Through a modem the line is the slower of the two.
  const std::uint32_t line_bps = call_bps_ != 0 && call_bps_ < port_bps ? call_bps_ : port_bps;
  send_depth_bytes_ = send_depth_bytes(line_bps);
  // The writer that finds the depth reached sleeps until half of it has gone:
  // it then wakes about sixteen times a second rather than once a byte.
  SetCommSendThreshold(id_, send_depth_bytes_ / 2);
}

void SerialAdapter::com_close() {
  if (!open_) return;
  CloseComm(id_);
  open_ = false;
}

void SerialAdapter::trace_error(const char* format, WORD word) {
  if (trace_ == 0 || engine_ == nullptr) return;
  engine_->con_printf(format, static_cast<unsigned>(word));
}

std::int16_t SerialAdapter::com_put_byte(std::int16_t byte) {
  if (!open_) return -1;
  // CE_MODE: the port has been closed under the adapter; nothing will go.
  COMSTAT stat{};
  for (WORD word; (word = static_cast<WORD>(GetCommError(id_, &stat))) != 0;) {
    trace_error(" X1 ERROR %X\n", word);
    if ((word & CE_MODE) != 0) return -1;
  }
  const std::uint8_t out = static_cast<std::uint8_t>(byte);
  for (;;) {
    if (stat.cbOutQue < send_depth_bytes_) {
      // A count of -1 is the byte written with an error waiting.
      const int written = WriteComm(id_, &out, 1);
      if (written == 1 || written == -1) return 1;
    } else {
      // Instead of asking again and again, sleep until the driver has sent
      // half the depth or reports an error (the CTS time-out among them).
      GetLoop().wait(loop::forever, GetCommSendEvent(id_));
    }
    for (;;) {
      const WORD word = static_cast<WORD>(GetCommError(id_, &stat));
      if (word == 0) break;
      trace_error(" X2 ERROR %X\n", word);
      if ((word & (CE_CTSTO | CE_MODE)) != 0) return -1;
    }
  }
}

std::int16_t SerialAdapter::com_get_byte(std::int16_t ticks) {
  loop::Loop& loop = GetLoop();
  const loop::micros deadline_us =
      loop.now_us() + loop::ms_to_us(std::int64_t{tick_ms} * (ticks > 0 ? ticks : 0));
  if (!open_) {
    loop.sleep_until(deadline_us);
    return -1;
  }
  for (;;) {
    for (WORD word; (word = static_cast<WORD>(GetCommError(id_, nullptr))) != 0;) {
      trace_error(" R ERROR %X\n", word);
    }
    std::uint8_t in = 0;
    const int read = ReadComm(id_, &in, 1);
    if (read == 1) return in;
    const WORD word = static_cast<WORD>(GetCommError(id_, nullptr));
    if (word != 0) trace_error(" B ERROR %X\n", word);
    // One byte read together with an error is delivered all the same.
    if (read == -1) return in;
    if (ticks <= 0 || loop.now_us() >= deadline_us) return -1;
    // The once-a-tick look for n ticks becomes one wait with the same
    // deadline that ends as soon as the receive queue holds a byte.
    loop.wait(deadline_us, GetCommReceiveEvent(id_));
  }
}

UINT SerialAdapter::baud_rate_for_divisor(std::int16_t divisor, UINT unchanged) {
  switch (divisor) {
    case 3:
      return CBR_38400;
    case 6:
      return CBR_19200;
    case 8:
      return CBR_14400;
    case 12:
      return CBR_9600;
    case 16:
      return 7200;
    case 24:
      return 4800;
    case 48:
      return 2400;
    case 96:
      return 1200;
    case 384:
      return 300;
    default:
      return unchanged;
  }
}

std::int16_t SerialAdapter::com_set_speed(std::int16_t divisor) {
  // The engine has applied its speed lock before it asks.
  dcb_.BaudRate = baud_rate_for_divisor(divisor, dcb_.BaudRate);
  dcb_.ByteSize = 8;
  dcb_.Parity = NOPARITY;
  dcb_.StopBits = ONESTOPBIT;
  dcb_.fBinary = 1;
  dcb_.fParity = 1;
  if (SetCommState(&dcb_) < 0) {
    if (engine_ != nullptr) engine_->con_line("SetCommState failed.");
  } else {
    follow_port_rate();
  }
  return 0;
}

void SerialAdapter::com_set_dtr(std::int16_t on) {
  if (!open_) return;
  EscapeCommFunction(id_, on == 1 ? SETDTR : CLRDTR);
}

void SerialAdapter::delay_ticks(std::int16_t ticks) {
  if (ticks <= 0) return;
  const DWORD start_ms = GetTickCount();
  const DWORD end_ms = start_ms + tick_ms * static_cast<DWORD>(ticks);
  // The wait ends once the counter is at least `end` or below `start`. When
  // `end` wrapped past the counter's range the first look already ends it;
  // otherwise the loop sleeps until the counter reaches `end`.
  for (;;) {
    const DWORD now_ms = GetTickCount();
    if (now_ms >= end_ms || now_ms < start_ms) return;
    WaitMilliseconds(end_ms - now_ms);
  }
}

}  // namespace qrv::win
