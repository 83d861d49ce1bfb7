// The primitives through which the engine reaches its platform.
//
// Each station program implements this interface once (the windowed station
// on its Windows-style layer, the resident station on its DOS services, tests
// in a fixture). The engine calls nothing else of the platform. Results are
// the engine's small integers: counts and bytes are 0 or more, -1 means "none"
// or "failed".
//
// Every wait is counted in ticks of the platform (55 ms for the windowed
// station, 50 ms for the resident one); a primitive blocks until its work is
// done or its wait has run out.
//
// This header is freestanding: it includes no platform header and the engine
// allocates nothing through it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qrv::engine {

// Local date and time, in the order of the DOS clock record.
struct ClockRecord {
  std::uint8_t hundredths;  // 0..99; always 0 where the clock has whole seconds
  std::uint8_t second;
  std::uint8_t minute;
  std::uint8_t hour;
  std::uint8_t day;    // 1..31
  std::uint8_t month;  // 1..12
  std::uint16_t year;  // for example 1993
};
static_assert(sizeof(ClockRecord) == 8);

// The 43-byte record a directory search fills and continues, in DOS layout.
struct FindRecord {
  static constexpr std::size_t search_state_offset = 0;  // 21 bytes, the searcher's own
  static constexpr std::size_t search_state_size = 21;
  static constexpr std::size_t attributes_offset = 21;
  static constexpr std::size_t time_offset = 22;  // DOS packed time, low byte first
  static constexpr std::size_t date_offset = 24;  // DOS packed date, low byte first
  static constexpr std::size_t size_offset = 26;  // 32-bit size, low byte first
  static constexpr std::size_t name_offset = 30;  // NUL-terminated 8.3 name, upper case
  static constexpr std::size_t name_size = 13;
  static constexpr std::size_t record_size = 43;

  std::uint8_t bytes[record_size];

  std::uint32_t size() const {
    return std::uint32_t(bytes[size_offset]) | std::uint32_t(bytes[size_offset + 1]) << 8 |
           std::uint32_t(bytes[size_offset + 2]) << 16 |
           std::uint32_t(bytes[size_offset + 3]) << 24;
  }
  const char* name() const { return reinterpret_cast<const char*>(bytes + name_offset); }
};
static_assert(sizeof(FindRecord) == 43);
static_assert(FindRecord::name_offset + FindRecord::name_size == FindRecord::record_size);

// File primitives. Each sets `error` to 0 when the call succeeded and to a
// nonzero value when it failed; the engine keeps that value as `file_error`.
class FilePrimitives {
 public:
  // Opens an existing file for reading and writing.
  virtual std::int16_t file_open(const char* path, std::uint16_t& error) = 0;
  // Opens an existing file for reading only, so that a write-protected file can
  // still be read. A platform whose files open the same way either way need not
  // override it.
  virtual std::int16_t file_open_read(const char* path, std::uint16_t& error) {
    return file_open(path, error);
  }
  // Creates a new empty file (an existing one is truncated); attributes 0 is an
  // ordinary file.
  virtual std::int16_t file_create(const char* path, std::uint16_t attributes,
                                   std::uint16_t& error) = 0;
  // origin 0 start, 1 current position, 2 end; returns the new position.
  virtual std::int32_t file_seek(std::int16_t handle, std::int32_t offset, std::int16_t origin,
                                 std::uint16_t& error) = 0;
  // Returns the bytes read, 0 at the end of the file (no failure), -1 on failure.
  virtual std::int16_t file_read(std::int16_t handle, void* buffer, std::uint16_t n,
                                 std::uint16_t& error) = 0;
  // Returns the bytes written, -1 on failure; fewer bytes than asked (a full
  // disk) is a failure too. A write of 0 bytes sets the file's length to the
  // position, cutting the file there (or growing it to it), as the DOS write
  // call does: a seek and a write of 0 bytes is how a file is shortened.
  virtual std::int16_t file_write(std::int16_t handle, const void* buffer, std::uint16_t n,
                                  std::uint16_t& error) = 0;
  // Makes what was written to the file reach stable storage (the file's data,
  // and for a newly created file its directory entry) before it returns.
  virtual std::int16_t file_commit(std::int16_t handle, std::uint16_t& error) = 0;
  virtual std::int16_t file_close(std::int16_t handle, std::uint16_t& error) = 0;
  virtual std::int16_t file_delete(const char* path, std::uint16_t& error) = 0;
  // Gives the closed file `from` the name `to` (a path of the same drive). It
  // fails when `to` exists already, so no file is ever replaced this way. The
  // changed directory reaches stable storage before it returns, as a commit
  // brings a file's data there. On DOS this is INT 21h function 56h, followed
  // by whatever makes the directory sector reach the disk.
  virtual std::int16_t file_rename(const char* from, const char* to, std::uint16_t& error) = 0;
  // Returns 0 when a name was found, nonzero when none (also in `error`).
  virtual std::int16_t find_first(const char* pattern, std::uint16_t attributes, FindRecord& record,
                                  std::uint16_t& error) = 0;
  virtual std::int16_t find_next(FindRecord& record, std::uint16_t& error) = 0;

 protected:
  ~FilePrimitives() = default;
};

// What the engine tells its platform about the work it is doing, for a
// platform that shows it to an operator (the windowed station publishes it in
// a status file). Reports come at the start and end of every call, at its
// connection, at the start and end of every transfer and after every window
// of blocks, never per byte; an answered call also reports what the caller
// asked and a refusal. Nothing the engine does depends on them: the report
// passes no result back, and a platform that ignores every report (the
// default) runs the engine exactly as one that shows them.
struct WorkReport {
  enum class Step : std::uint8_t {
    call_started,      // path: the queued file of this station's own call; null for an answered one
    call_ended,        // result: an originating call's (0 delivered, -1 no connection, -2 failed)
    transfer_started,  // path: the file sent, or received into; window_frames
    window_done,       // blocks: the block count so far
    transfer_ended,    // blocks; result 0 success, -1 failure
    // divisor: the rate the connection reported, as the divisor of 115200
    // bit/s the port follows to it; reported once the port is set to it, or
    // kept at the setup's rate by the speed lock.
    connected,
    request,  // text: the caller's command line, from its command on (an answered call)
    refused,  // text: the refusal the caller was sent
  };
  Step step;
  // Valid only during the call: a platform that keeps it copies it.
  const char* path = nullptr;
  bool sending = false;  // the transfer's side: this station sends
  std::int16_t blocks = 0;
  std::int16_t window_frames = 0;
  std::int16_t result = 0;
  // As `path`, valid only during the report; what the caller sent may hold
  // any byte.
  const char* text = nullptr;
  std::int16_t divisor = 0;
};

// The platform: its files, and serial line, ticks, keys, console, clock.
class Platform {
 public:
  // The station's files. A platform hands out the one FilePrimitives it keeps
  // its files with, so that the file primitives are written once, there.
  virtual FilePrimitives& files() = 0;

  // Hands one byte to the port; waits while the port cannot take it. 1 sent,
  // -1 given up (flow control held sending past the port's time-out).
  virtual std::int16_t com_put_byte(std::int16_t byte) = 0;
  // The next received byte 0..255; when none is waiting, polls once a tick at
  // most `ticks` more times; -1 when none came. 0 ticks is a single look.
  virtual std::int16_t com_get_byte(std::int16_t ticks) = 0;
  // Sets the port to 115200 / divisor bit/s, 8N1. The engine has already
  // applied its speed lock; the platform sets what it is asked.
  virtual std::int16_t com_set_speed(std::int16_t divisor) = 0;
  virtual void com_set_dtr(std::int16_t on) = 0;
  // Told whenever the engine's trace flag changes: while it is set the
  // platform reports port errors on the console.
  virtual void com_trace_changed(std::int16_t on) = 0;
  // Waits `ticks` ticks (0..540).
  virtual void delay_ticks(std::int16_t ticks) = 0;
  // One pending key 0..255, or -1.
  virtual std::int16_t key_poll() = 0;

  virtual std::int16_t con_putc(std::int16_t c) = 0;
  virtual std::int16_t con_begin() = 0;
  virtual std::int16_t con_end() = 0;

  virtual void read_clock(ClockRecord& record) = 0;
  // Length of an interval in call-length units (end not earlier than start).
  virtual std::int32_t ticks_between(const ClockRecord& start, const ClockRecord& end) = 0;

  // Told how the work goes (WorkReport). It must not wait, write to the
  // console or touch the line.
  virtual void report_work(const WorkReport& report) { (void)report; }

  // Whether the station has been asked to stop (a service manager's stop, for
  // example): a queue scan then starts no further call, so that the station
  // can end once the call in progress is over. The default is never.
  virtual bool stop_requested() { return false; }

 protected:
  ~Platform() = default;
};

}  // namespace qrv::engine
