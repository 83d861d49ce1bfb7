/*
 * Turns the serial calls into calls on the CommPort objects of the current Desktop. OpenComm finds
 * its port by name and gives back an id; the calls that take an id, or a control block holding
 * one, look the port up again through port_for and work only while it is open. No state is kept
 * here: queues, settings and the error word live in the port. BuildCommDCB only parses text, so
 * its block takes effect once it is passed to SetCommState.
 */
#include "platform/winapi/comm.h"

#include <cctype>
#include <cstdlib>
#include <string>

#include "platform/winapi/comm_port.h"
#include "platform/winapi/desktop.h"

namespace qrv::winapi {

namespace {

// The range check must come before the lookup, because CommPorts::port does not check its index. A
// bad id and a closed port both give null, so callers cannot tell the two apart.
CommPort* port_for(int cid) {
  if (cid < 0 || cid >= CommPorts::port_count) return nullptr;
  CommPort& port = Desktop::current().comm_ports().port(cid);
  return port.is_open() ? &port : nullptr;
}

std::string trim(const std::string& s) {
  std::size_t a = 0, b = s.size();
  while (a < b && std::isspace(static_cast<unsigned char>(s[a]))) ++a;
  while (b > a && std::isspace(static_cast<unsigned char>(s[b - 1]))) --b;
  return s.substr(a, b - a);
}

// The rate field of a device-control string: a full number, or the two-digit
// abbreviation of the mode command ("96" for 9600).
bool parse_rate(const std::string& text, UINT* baud_rate) {
  // At most five characters are taken, so the value stays within 99999 and strtol cannot overflow.
  if (text.empty() || text.size() > 5) return false;
  for (char c : text) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
  }
  long value = std::strtol(text.c_str(), nullptr, 10);
  static constexpr struct {
    long abbreviation;
    long rate;
  } short_forms[] = {{11, 110},  {15, 150},  {30, 300},  {60, 600},  {12, 1200},
                     {24, 2400}, {48, 4800}, {96, 9600}, {19, 19200}};
  // Only two-digit text is looked up: "96" becomes 9600, while "50" matches nothing, stays 50 and
  // is refused by the range check below.
  if (text.size() == 2) {
    for (const auto& f : short_forms) {
      if (f.abbreviation == value) value = f.rate;
    }
  }
  // Numbers from CBR_110 (65296) up are refused, since BaudRate would read them as rate indexes.
  if (value < 110 || value >= CBR_110) return false;
  *baud_rate = static_cast<UINT>(value);
  return true;
}

}  // namespace

std::uint32_t CommRateBitsPerSecond(UINT baud_rate) {
  std::uint32_t rate = 0;
  if (baud_rate < CBR_110) {
    rate = baud_rate;
  } else {
    switch (baud_rate) {
      case CBR_110:
        rate = 110;
        break;
      case CBR_300:
        rate = 300;
        break;
      case CBR_600:
        rate = 600;
        break;
      case CBR_1200:
        rate = 1200;
        break;
      case CBR_2400:
        rate = 2400;
        break;
      case CBR_4800:
        rate = 4800;
        break;
      case CBR_9600:
        rate = 9600;
        break;
      case CBR_14400:
        rate = 14400;
        break;
      case CBR_19200:
        rate = 19200;
        break;
      case CBR_38400:
        rate = 38400;
        break;
      case CBR_56000:
        rate = 56000;
        break;
      case CBR_128000:
        rate = 128000;
        break;
      case CBR_256000:
        rate = 256000;
        break;
      default:
        rate = 0;
        break;
    }
  }
  // The limits apply to both branches: CBR_110 yields 110 and CBR_128000 yields 128000, and both
  // come out as 0, while a plain 57600 passes. CommPort::set_state relies on 0 to refuse a rate.
  return rate >= 300 && rate <= 115200 ? rate : 0;
}

int OpenComm(LPCSTR name, UINT receive_queue_bytes, UINT send_queue_bytes) {
  // A well-formed name does not mean the port can be used: open() still answers IE_HARDWARE when
  // nothing is bound to it.
  int index = CommPorts::index_for_name(name);
  if (index < 0) return IE_BADID;
  return Desktop::current().comm_ports().port(index).open(receive_queue_bytes, send_queue_bytes);
}

int CloseComm(int cid) {
  CommPort* port = port_for(cid);
  return port ? port->close() : IE_NOPEN;
}

// Fills a local block and copies it out only at the end, so a refused text leaves the caller's
// block untouched. Empty or absent fields after the rate keep their defaults. "Com2:1200,e,7"
// gives Id 1, 1200 bit/s, even parity, 7 data bits and one stop bit.
int BuildCommDCB(LPCSTR definition, DCB* dcb) {
  if (!definition || !dcb) return -1;
  std::string text(definition);
  std::size_t colon = text.find(':');
  if (colon == std::string::npos) return -1;
  int index = CommPorts::index_for_name(trim(text.substr(0, colon)).c_str());
  if (index < 0) return -1;
  std::string fields[5];
  int field_count = 0;
  std::string rest = text.substr(colon + 1);
  std::size_t at = 0;
  while (field_count < 5) {
    std::size_t comma = rest.find(',', at);
    fields[field_count++] = trim(rest.substr(at, comma == std::string::npos ? comma : comma - at));
    if (comma == std::string::npos) break;
    at = comma + 1;
    // A comma after the fifth field is refused even when nothing follows it.
    if (field_count == 5) return -1;  // more fields than the form has
  }
  DCB block{};
  block.Id = static_cast<BYTE>(index);
  block.fBinary = 1;
  if (!parse_rate(fields[0], &block.BaudRate)) return -1;
  block.Parity = NOPARITY;
  if (field_count > 1 && !fields[1].empty()) {
    switch (std::tolower(static_cast<unsigned char>(fields[1][0]))) {
      case 'n':
        block.Parity = NOPARITY;
        break;
      case 'o':
        block.Parity = ODDPARITY;
        break;
      case 'e':
        block.Parity = EVENPARITY;
        break;
      case 'm':
        block.Parity = MARKPARITY;
        break;
      case 's':
        block.Parity = SPACEPARITY;
        break;
      default:
        return -1;
    }
    // The switch looks at the first letter only, so this is what refuses "none" while "n" passes.
    if (fields[1].size() != 1) return -1;
  }
  block.ByteSize = 8;
  if (field_count > 2 && !fields[2].empty()) {
    // The text may ask for 5 to 8 bits, but SetCommState then takes only 8.
    if (fields[2].size() != 1 || fields[2][0] < '5' || fields[2][0] > '8') return -1;
    block.ByteSize = static_cast<BYTE>(fields[2][0] - '0');
  }
  block.StopBits = ONESTOPBIT;
  if (field_count > 3 && !fields[3].empty()) {
    if (fields[3] == "1") {
      block.StopBits = ONESTOPBIT;
    } else if (fields[3] == "1.5") {
      block.StopBits = ONE5STOPBITS;
    } else if (fields[3] == "2") {
      block.StopBits = TWOSTOPBITS;
    } else {
      return -1;
    }
  }
  // The fifth field of the mode command ("p", retry) changes nothing here.
  if (field_count > 4 && !fields[4].empty() && fields[4] != "p" && fields[4] != "P") return -1;
  *dcb = block;
  return 0;
}

int SetCommState(const DCB* dcb) {
  if (!dcb) return IE_DEFAULT;
  // The block itself names the port, so Id must hold the id of an open one.
  CommPort* port = port_for(dcb->Id);
  return port ? port->set_state(*dcb) : IE_NOPEN;
}

int GetCommState(int cid, DCB* dcb) {
  CommPort* port = port_for(cid);
  if (!port || !dcb) return IE_NOPEN;
  *dcb = port->state();
  return 0;
}

int ReadComm(int cid, void* buffer, int count) {
  CommPort* port = port_for(cid);
  // A null buffer or a negative count gives the same code as a closed port.
  if (!port || !buffer || count < 0) return IE_NOPEN;
  return port->read(static_cast<std::uint8_t*>(buffer), count);
}

int WriteComm(int cid, const void* buffer, int count) {
  CommPort* port = port_for(cid);
  if (!port || !buffer || count < 0) return IE_NOPEN;
  return port->write(static_cast<const std::uint8_t*>(buffer), count);
}

int GetCommError(int cid, COMSTAT* stat) {
  CommPort* port = port_for(cid);
  // `stat` is left unfilled in this case.
  if (!port) return CE_MODE;
  return port->take_errors(stat);
}

LONG EscapeCommFunction(int cid, int function) {
  CommPort* port = port_for(cid);
  return port ? port->escape(function) : IE_NOPEN;
}

int FlushComm(int cid, int queue) {
  CommPort* port = port_for(cid);
  return port ? port->flush(queue) : IE_NOPEN;
}

loop::Event* GetCommReceiveEvent(int cid) {
  CommPort* port = port_for(cid);
  // The event is a member of the port, so the caller does not own it; closing the port clears it
  // but does not destroy it.
  return port ? &port->receive_event() : nullptr;
}

loop::Event* GetCommSendEvent(int cid) {
  CommPort* port = port_for(cid);
  return port ? &port->send_event() : nullptr;
}

int SetCommSendThreshold(int cid, UINT out_queue_bytes) {
  CommPort* port = port_for(cid);
  if (!port) return IE_NOPEN;
  port->set_send_threshold(out_queue_bytes);
  return 0;
}

}  // namespace qrv::winapi
