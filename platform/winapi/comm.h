// The communications functions: serial ports Com1..Com4 of the current
// Desktop, with the names, constants and device control block of the 16-bit
// Windows interface.
//
// A port is bound (Desktop::comm_ports(), comm_port.h) to a line::Endpoint or
// to nothing; OpenComm of a port bound to nothing fails as on a machine
// without that port. An open port has a receive and a send queue of the sizes
// given to OpenComm; a driver moves bytes between the queues and the endpoint
// whenever the endpoint reports readiness, so the program only ever looks at
// the queues (see comm_port.h for flow control and errors).
//
// Results follow the classic conventions: OpenComm gives a port id 0..3 or a
// negative IE_ code; ReadComm and WriteComm give the number of bytes moved, as
// a negative number when an error is waiting in the error word (read it with
// GetCommError, which also clears it).
#pragma once

#include <cstdint>

#include "platform/loop/loop.h"
#include "platform/winapi/types.h"

namespace qrv::winapi {

// OpenComm errors.
inline constexpr int IE_BADID = -1;      // no such device name
inline constexpr int IE_OPEN = -2;       // already open
inline constexpr int IE_NOPEN = -3;      // not open
inline constexpr int IE_MEMORY = -4;     // queue sizes refused
inline constexpr int IE_DEFAULT = -5;    // settings refused
inline constexpr int IE_HARDWARE = -10;  // the machine has no such port
inline constexpr int IE_BYTESIZE = -11;  // data bits refused
inline constexpr int IE_BAUDRATE = -12;  // rate refused

// Bits of the error word.
inline constexpr WORD CE_RXOVER = 0x0001;    // receive queue overflow
inline constexpr WORD CE_OVERRUN = 0x0002;   // the far side's byte was lost before it was read
inline constexpr WORD CE_RXPARITY = 0x0004;  // parity error
inline constexpr WORD CE_FRAME = 0x0008;     // framing error
inline constexpr WORD CE_BREAK = 0x0010;     // break detected
inline constexpr WORD CE_CTSTO = 0x0020;     // CTS stayed low for CtsTimeout ms
inline constexpr WORD CE_DSRTO = 0x0040;
inline constexpr WORD CE_RLSDTO = 0x0080;
inline constexpr WORD CE_TXFULL = 0x0100;  // the send queue was full
inline constexpr WORD CE_MODE = 0x8000;    // bad port id

// Rate indexes for BaudRate; plain numbers below CBR_110 are bit/s.
inline constexpr UINT CBR_110 = 0xFF10;
inline constexpr UINT CBR_300 = 0xFF11;
inline constexpr UINT CBR_600 = 0xFF12;
inline constexpr UINT CBR_1200 = 0xFF13;
inline constexpr UINT CBR_2400 = 0xFF14;
inline constexpr UINT CBR_4800 = 0xFF15;
inline constexpr UINT CBR_9600 = 0xFF16;
inline constexpr UINT CBR_14400 = 0xFF17;
inline constexpr UINT CBR_19200 = 0xFF18;
inline constexpr UINT CBR_38400 = 0xFF1B;
inline constexpr UINT CBR_56000 = 0xFF1F;
inline constexpr UINT CBR_128000 = 0xFF23;
inline constexpr UINT CBR_256000 = 0xFF27;

inline constexpr BYTE NOPARITY = 0;
inline constexpr BYTE ODDPARITY = 1;
inline constexpr BYTE EVENPARITY = 2;
inline constexpr BYTE MARKPARITY = 3;
inline constexpr BYTE SPACEPARITY = 4;
inline constexpr BYTE ONESTOPBIT = 0;
inline constexpr BYTE ONE5STOPBITS = 1;
inline constexpr BYTE TWOSTOPBITS = 2;

// EscapeCommFunction functions.
inline constexpr int SETXOFF = 1;
inline constexpr int SETXON = 2;
inline constexpr int SETRTS = 3;
inline constexpr int CLRRTS = 4;
inline constexpr int SETDTR = 5;
inline constexpr int CLRDTR = 6;
inline constexpr int RESETDEV = 7;
inline constexpr int GETMAXLPT = 8;
inline constexpr int GETMAXCOM = 9;

// COMSTAT status bits.
inline constexpr BYTE CSTF_CTSHOLD = 0x01;
inline constexpr BYTE CSTF_DSRHOLD = 0x02;
inline constexpr BYTE CSTF_RLSDHOLD = 0x04;

// The device control block. The lines of this system are always 8 data bits,
// no parity, one stop bit; SetCommState refuses other framing. fBinary,
// fParity and the XON/XOFF fields are kept but do not change the data (every
// byte is passed as it is).
struct DCB {
  BYTE Id = 0;
  UINT BaudRate = 0;
  BYTE ByteSize = 0;
  BYTE Parity = 0;
  BYTE StopBits = 0;
  UINT RlsTimeout = 0;
  UINT CtsTimeout = 0;  // ms; 0: sending waits for CTS without a time-out
  UINT DsrTimeout = 0;
  UINT fBinary = 0;
  UINT fRtsDisable = 0;  // RTS held low
  UINT fParity = 0;
  UINT fOutxCtsFlow = 0;  // sending waits while CTS is low
  UINT fOutxDsrFlow = 0;
  UINT fDtrDisable = 0;  // DTR held low
  UINT fOutX = 0;
  UINT fInX = 0;
  UINT fPeChar = 0;
  UINT fNull = 0;
  UINT fChEvt = 0;
  UINT fDtrflow = 0;
  UINT fRtsflow = 0;  // RTS follows the receive queue: low while it is nearly full
  char XonChar = 0;
  char XoffChar = 0;
  UINT XonLim = 0;   // RTS rises again at this many bytes waiting (0: a quarter of the queue)
  UINT XoffLim = 0;  // RTS falls when only this much room is left (0: a quarter of the queue)
  char PeChar = 0;
  char EofChar = 0;
  char EvtChar = 0;
  UINT TxDelay = 0;
};

struct COMSTAT {
  BYTE status = 0;
  UINT cbInQue = 0;
  UINT cbOutQue = 0;
};

// The rate in bit/s that BaudRate stands for, or 0 when it is none this
// system can run (it runs 300 to 115200 bit/s).
std::uint32_t CommRateBitsPerSecond(UINT baud_rate);

int OpenComm(LPCSTR name, UINT receive_queue_bytes, UINT send_queue_bytes);
int CloseComm(int cid);
// "Com2:1200,n,8,1" and the like; 0 on success, -1 when the text is refused.
int BuildCommDCB(LPCSTR definition, DCB* dcb);
int SetCommState(const DCB* dcb);
int GetCommState(int cid, DCB* dcb);
int ReadComm(int cid, void* buffer, int count);
int WriteComm(int cid, const void* buffer, int count);
// Returns the error word and clears it; fills `stat` when it is not null.
int GetCommError(int cid, COMSTAT* stat);
LONG EscapeCommFunction(int cid, int function);
// queue 0: the send queue, 1: the receive queue.
int FlushComm(int cid, int queue);

// Extensions for programs that wait instead of polling. The receive event is
// set while the receive queue holds a byte; the send event while the send
// queue has room or the error word is not 0 (so a writer waiting for room
// also wakes for CE_CTSTO). Null for a port that is not open.
loop::Event* GetCommReceiveEvent(int cid);
loop::Event* GetCommSendEvent(int cid);
// Makes the send event follow what is still to go instead of the room: it is
// then set while fewer than `out_queue_bytes` wait to be sent (the cbOutQue of
// GetCommError) or the error word is not 0, which is what the CN_TRANSMIT
// notification of EnableCommNotification tells, without the window message.
// 0 gives back the rule of room in the send queue. Until the port is closed.
int SetCommSendThreshold(int cid, UINT out_queue_bytes);

}  // namespace qrv::winapi
