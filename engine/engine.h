// The engine of a station: everything both programs share above the platform.
//
// One Engine object holds all state that the engine keeps between calls (the
// setup values, file_error, base_dir, the two switches of the line helpers,
// the window of the block protocol, the frame buffer, the sync flag and the
// reply buffers). A station program makes exactly one, at start; tests may make
// several in one process. The engine allocates nothing, throws nothing and
// reaches the outside only through its Platform.
//
// How it is driven: the program's scheduler calls one entry point at a time
// (the modem start-up, the answering of a call, a queue scan), and that call
// runs its piece of work from start to end, waiting for the modem and the peer
// by counting ticks through the platform primitives. Nothing else of the
// program runs meanwhile, so nothing here is reentrant.
//
// The class is one declaration for several areas; each area has its own
// source file:
//
//   engine.cpp          construction, the platform primitives as the engine
//                       calls them (speed lock, file_error)
//   line.cpp            line helpers: com_put_char ... com_read_reply
//   console.cpp         console helpers: con_write, con_line, con_printf
//   setup.cpp           read_setup and base_dir
//   block_check.cpp     block_check and its tables
//   text.cpp            byte and string helpers
//   date_time.cpp       DOS date and time, ticks_between
//   files.cpp           data-file paths
//   message_header.cpp  the readers and writers of the message header
//   modem_*.cpp         modem control (reset, dialling, hangup, answering)
//   protocol_*.cpp      the block protocol (frames, sender, receiver)
//   exchange_*.cpp      the message exchange (queue, command service, logs)
//
// An area added later declares its functions in its section below and keeps
// its data in the members already set aside for it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/assertion.h"
#include "engine/format.h"
#include "engine/message_header.h"
#include "engine/primitives.h"
#include "engine/setup_info.h"

namespace qrv::engine {

// The two programs that carry the engine. They differ in a few places: where
// the setup file keeps their options, the ring count and -f (read_setup), the
// length of a tick, and details of the modem start-up.
enum class Variant { windowed, resident };

// What ends the wait for the first byte of a reply in com_read_reply.
enum class ReplyMode : std::int16_t {
  none = 0,
  escape_cancels = 1,  // ESC gives -1
  space_cancels = 2,   // Space gives -2
};

// The stop argument of com_read_reply when no byte value ends the reply.
inline constexpr std::int16_t no_stop_byte = -2;

inline constexpr std::int16_t key_escape = 27;
inline constexpr std::int16_t key_space = 32;

// con_printf formats into a buffer of this size; longer text is cut.
inline constexpr std::size_t con_printf_capacity = 142;

// The windowed program's length of an interval: 1/18-second units from the
// clock times alone, taking an end hour below the start hour to mean the
// interval passed midnight (so intervals are shorter than a day). Free, so that
// the windowed platform can answer Platform::ticks_between with it; engine code
// calls Engine::ticks_between, which asks the platform.
std::int32_t ticks_between(const ClockRecord& start, const ClockRecord& end);

// ---------------------------------------------------------------------------
// The block protocol's sizes (used by the frame buffer below).
struct BlockFrame {
  static constexpr std::uint8_t soh = 1;
  static constexpr std::size_t number_offset = 1;
  static constexpr std::size_t complement_offset = 2;
  static constexpr std::size_t data_offset = 3;
  static constexpr std::size_t data_size = 128;
  static constexpr std::size_t check_offset = 131;  // low byte first
  static constexpr std::size_t frame_size = 133;
  // The receiver keeps frames without their SOH.
  static constexpr std::size_t held_frame_size = frame_size - 1;
  static constexpr std::size_t window_frames_max = 48;
  // The block count of a transfer is a 16-bit signed number, so a file of
  // more records than this cannot be carried (4 MiB less 128 bytes).
  static constexpr std::int16_t blocks_max = 32767;
  static constexpr std::uint32_t file_bytes_max = std::uint32_t(blocks_max) * data_size;
};
static_assert(BlockFrame::file_bytes_max == 4194176);
static_assert(BlockFrame::check_offset == BlockFrame::data_offset + BlockFrame::data_size);
static_assert(BlockFrame::frame_size == BlockFrame::check_offset + 2);
static_assert(BlockFrame::frame_size == 133);
static_assert(BlockFrame::window_frames_max * BlockFrame::frame_size == 6384);

class Engine {
 public:
  Engine(Platform& platform, Variant variant);
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  Variant variant() const { return variant_; }
  // Length of one tick of this program's primitives.
  std::int16_t tick_ms() const { return variant_ == Variant::windowed ? 55 : 50; }

  // -------------------------------------------------------------------------
  // Platform primitives as the engine calls them (engine.cpp). They forward to
  // the platform; com_set_speed honours speed_lock, the file primitives keep
  // their outcome in file_error.

  std::int16_t com_put_byte(std::int16_t byte) { return platform_.com_put_byte(byte); }
  std::int16_t com_get_byte(std::int16_t ticks) { return platform_.com_get_byte(ticks); }
  // Does nothing while speed_lock is set. Returns 0.
  std::int16_t com_set_speed(std::int16_t divisor);
  void com_set_dtr(std::int16_t on) { platform_.com_set_dtr(on); }
  void delay_ticks(std::int16_t ticks) { platform_.delay_ticks(ticks); }
  std::int16_t key_poll() { return platform_.key_poll(); }
  std::int16_t con_putc(std::int16_t c) { return platform_.con_putc(c); }
  std::int16_t con_begin() { return platform_.con_begin(); }
  std::int16_t con_end() { return platform_.con_end(); }
  void read_clock(ClockRecord& record) { platform_.read_clock(record); }
  // The platform's length of an interval (the programs count differently).
  std::int32_t ticks_between(const ClockRecord& start, const ClockRecord& end) {
    return platform_.ticks_between(start, end);
  }
  void report_work(const WorkReport& report) { platform_.report_work(report); }

  // Each sets file_error: 0 after success, nonzero after a failure. Callers
  // test file_error, never the handle or count.
  std::int16_t file_open(const char* path);
  std::int16_t file_open_read(const char* path);
  std::int16_t file_create(const char* path, std::uint16_t attributes);
  std::int32_t file_seek(std::int16_t handle, std::int32_t offset, std::int16_t origin);
  std::int16_t file_read(std::int16_t handle, void* buffer, std::uint16_t n);
  std::int16_t file_write(std::int16_t handle, const void* buffer, std::uint16_t n);
  std::int16_t file_commit(std::int16_t handle);
  std::int16_t file_close(std::int16_t handle);
  std::int16_t file_delete(const char* path);
  std::int16_t file_rename(const char* from, const char* to);
  std::int16_t find_first(const char* pattern, std::uint16_t attributes, FindRecord& record);
  std::int16_t find_next(FindRecord& record);

  // The outcome of the last file primitive.
  std::uint16_t file_error = 0;

  // -------------------------------------------------------------------------
  // Line helpers (line.cpp).

  // Sends c, with a CR before every LF; while tracing, echoes c (printable as
  // itself, anything else as '?'). Result of com_put_byte for c.
  std::int16_t com_put_char(std::int16_t c);
  // com_put_char for every character; a byte given up does not stop the rest.
  std::int16_t com_send(const char* s);
  // As com_send, one tick before every character (modem commands).
  std::int16_t com_send_paced(const char* s);
  // com_get_byte, echoing the byte while tracing: printable as itself, any
  // other as "[" decimal "]".
  std::int16_t com_get_byte_echo(std::int16_t ticks);
  // Throws bytes away until no byte comes for 2 ticks (-1) or n bytes are gone
  // (0). While tracing shows "{k}" or "{k+}" for the k bytes.
  std::int16_t com_drain(std::uint16_t n);
  // Collects one reply into buf (always terminated): up to idle_limit one-tick
  // polls for the first byte (which the key of `mode` cancels with -1 or -2),
  // then bytes until the stop byte (not stored), a gap longer than wait_ticks,
  // or size - 1 bytes. Returns the count, 0 when nothing came or the stop byte
  // came first. size is 2 or more.
  std::int16_t com_read_reply(char* buf, std::int16_t size, std::int16_t stop,
                              std::int16_t idle_limit, std::int16_t wait_ticks, ReplyMode mode);
  // The two switches. Both are cleared when the port is opened.
  void com_set_trace(std::int16_t on);
  void com_set_speed_lock(std::int16_t on) { speed_lock_ = on; }
  // Called by the program's shell when it has opened the port.
  void com_port_opened();
  std::int16_t trace_flag() const { return trace_flag_; }
  std::int16_t speed_lock() const { return speed_lock_; }

  // -------------------------------------------------------------------------
  // Console helpers (console.cpp).

  std::int16_t con_write(const char* s);
  // con_write(s), then LF.
  std::int16_t con_line(const char* s);
  // Formats into a 142-byte buffer (format.h; longer text is cut) and writes
  // it. Returns the number of characters formatted.
  std::int16_t con_printf(const char* format, ...) __attribute__((format(printf, 2, 3)));
  std::int16_t con_print_int(std::int16_t n);

  // -------------------------------------------------------------------------
  // Setup (setup.cpp).

  // Reads and checks the `setup` file in the current directory. 1 when
  // setup_info is complete and valid; 0 when the station cannot run with it,
  // the reason already on the console.
  std::int16_t read_setup();

  SetupInfo setup_info;

  // Put in front of every data-file name. The windowed station's read_setup
  // makes it empty (the current directory); the resident station's installer
  // sets it to the drive and directory it was started from.
  static constexpr std::size_t base_dir_capacity = 80;
  char base_dir[base_dir_capacity] = {};
  // 0, or -1 (base_dir unchanged) when dir does not fit.
  std::int16_t set_base_dir(const char* dir);

  // -------------------------------------------------------------------------
  // Block check (block_check.cpp). The CRC table and check_table are
  // constants of the system, the same in every build and every peer.

  static std::uint16_t crc16_update(std::uint8_t byte, std::uint16_t crc);
  static std::uint16_t block_check(const void* data, std::uint16_t length);
  static const std::uint8_t check_table[256];

  // -------------------------------------------------------------------------
  // Byte and string helpers (text.cpp).

  // Removes the blanks (32) at the end of s in place; returns s.
  static char* trim_right(char* s);
  // 1-based position of the first c in s, 0 when there is none.
  static std::int16_t find_char(char c, const char* s);
  // Index of the first differing byte, n when all are equal.
  static std::uint16_t mem_compare(const void* a, const void* b, std::uint16_t n);
  // ASCII case: only 'a'..'z' and 'A'..'Z' change; every other byte, those
  // above 127 included, stays as it is.
  static char upper_case(char c);
  static char lower_case(char c);
  // True when the first n bytes of a and b differ at most in ASCII case.
  static bool equal_ignoring_case(const char* a, const char* b, std::uint16_t n);
  // Source first; copies first byte first.
  static void mem_copy(const void* src, void* dst, std::uint16_t n);
  // Returns the place behind the filled bytes.
  static void* mem_fill(void* dst, std::uint8_t value, std::uint16_t n);
  // Reads the decimal number at the start of text (leading blanks and a sign
  // allowed, digits up to the first other character, no digits give 0) into
  // out, keeping its low 16 (or 32) bits; returns text.
  static const char* parse_number(const char* text, std::int16_t& out);
  static const char* parse_number(const char* text, std::int32_t& out);

  // -------------------------------------------------------------------------
  // Date and time (date_time.cpp).

  static DosDateTime pack_dos_date_time(const ClockRecord& record);
  // read_clock and pack_dos_date_time together.
  DosDateTime current_dos_date_time();

  // -------------------------------------------------------------------------
  // Data files (files.cpp).

  // Capacity of every path the engine builds: base_dir, "mailbox\" and a
  // request name of 50 characters fit.
  static constexpr std::size_t path_capacity = 160;
  // out = base_dir + name. 0, or -1 (out empty) when it does not fit.
  std::int16_t data_path(char* out, const char* name);

  // The name a file is received under until it is whole (see
  // receive_file_blocks). It is a valid DOS name that none of the station's
  // own names and searches can take for a message: the queue is "O*." (no
  // extension) and incoming files are "I" and four digits. One fixed name
  // serves, because a station receives one file at a time: the next
  // reception creates over a leftover, and the start-up finds one without a
  // directory search, which costs nothing however long the queue is.
  static constexpr char partial_file_name[] = "INCOMING.TMP";
  // The partial file beside path: path's directory part + partial_file_name.
  // 0, or -1 (out empty) when it does not fit.
  static std::int16_t partial_path_of(char* out, const char* path);
  // Removes what an interrupted reception left: the partial file in
  // base_dir. The program's scheduler calls it once at start-up, before the
  // modem start-up.
  void remove_partial_file();

  // -------------------------------------------------------------------------
  // Message header (message_header.cpp). Each opens the file, reads its
  // stretch of the header and closes it again.

  // The first 37 bytes (the due test). 0, or -1 when the file cannot be
  // opened (nothing printed; the caller reports it).
  std::int16_t read_due_header(const char* path, std::uint8_t* header);
  // Takes one attempt off a queued file and sets its tried flag. 0, or -1
  // when the file cannot be opened, read or written.
  std::int16_t spend_attempt(const char* path);
  // The number, kind and profile selector. 0, or -2 with "File not found" on
  // the console when the file cannot be opened.
  std::int16_t read_dial_fields(const char* path, DialFields& fields);
  // 1 for a download request (request text and log label from the request
  // fields), 0 for an upload (log label from the header's label). A file that
  // cannot be opened gives "File not found" and 0.
  std::int16_t read_download_request(const char* path, DownloadRequest& request);
  // Marks a received file, open as `handle`: attempt_state 1 (3 for a
  // download) and received_at now, written over its first 200 bytes, which
  // `scratch` (200 bytes or more) holds meanwhile. A shorter file grows to 200
  // bytes.
  void stamp_received_header(std::int16_t handle, std::uint8_t* scratch, std::int16_t download);

  // -------------------------------------------------------------------------
  // Modem control (modem_*.cpp): modem_reset, speed_reset, at_command,
  // dial_command, dial_number, select_profile, restore_profile, hang_up,
  // answer_call.

  // The window of the block protocol for the current call (8..48 frames), set
  // from the connect speed.
  std::int16_t link_window = 8;
  // Replies of the modem (the reset's 100 bytes is the largest).
  static constexpr std::size_t modem_reply_capacity = 100;
  char modem_reply[modem_reply_capacity] = {};

  // What modem_reset reports to the program that started it.
  enum class ModemResetOutcome : std::int16_t {
    ready = 0,
    reset_failed = 1,  // no "OK" after "ATZ"
    setup_failed = 2,  // no "OK" after the initialisation command
  };

  // What dial_command made of the modem's replies to a dial command.
  enum class DialResult : std::int16_t {
    connect_300 = 1,  // also a CONNECT without a rate
    no_carrier = 3,
    connect_1200 = 5,
    no_dialtone = 6,
    busy = 7,
    unknown = 8,  // no reply, or one that matches nothing
    connect_2400 = 10,
    cancelled = 15,  // ESC during a wait
    fax_2400 = 17,
    fax_4800 = 18,
    fax_7200 = 19,
    fax_9600 = 20,
    connect_4800 = 21,
    connect_7200 = 22,
    connect_9600 = 23,
    connect_14400 = 24,
    locked = 25,
  };

  // How dial_number reacts to a DialResult: the console line first, then the
  // port speed, then the window.
  struct DialReaction {
    const char* console_line;    // null: nothing printed
    std::int16_t divisor;        // 0: the port speed is left alone
    std::int16_t window_frames;  // 0: link_window is left alone
    std::int16_t connected;      // 1 when the call is up
  };

  // "ATD" + prefix + number + ";" + CR + NUL.
  static constexpr std::size_t dial_string_capacity =
      (SetupInfo::dial_prefix_capacity - 1) + MessageHeader::phone_number_size + 1 + 1;
  static constexpr std::size_t dial_command_capacity = 3 + dial_string_capacity + 1;
  // Failed calls are retried by the queue, not here.
  static constexpr std::int16_t dial_attempt_limit = 1;
  static constexpr std::int16_t hang_up_tries = 20;

  // Brings the modem into a known state once at start (modem_reset.cpp):
  // DTR, "ATZ", echo off, the initialisation command. Sets speed_lock unless
  // the setup's option b is given.
  ModemResetOutcome modem_reset();
  // Puts the port back to the configured speed and checks that the modem
  // answers "AT" with "OK" (only reported when it does not). Returns 0.
  std::int16_t speed_reset();
  // The divisor of a configured speed, 0 when the speed is not in the table.
  static std::int16_t speed_divisor(std::int32_t configured_speed);
  // Whether text occurs anywhere in reply: every modem reply is judged so.
  static bool reply_contains(const char* reply, const char* text);

  // Dialling (modem_dial.cpp). Sends "AT" + text + CR; 0 when the reply holds
  // "OK", -1 otherwise.
  std::int16_t at_command(const char* text);
  // Dials and follows the modem's replies up to a result.
  DialResult dial_command(const char* dial_string);
  // Profile command 1, 2 or 3 before a call; any other selector sends
  // nothing.
  void select_profile(std::int16_t selector);
  // Profile command 4 after every originating call.
  void restore_profile();
  // Places the call of the message file at path. 0 connected (port speed and
  // link_window set), -1 no connection (hung up again), -2 the file could not
  // be read or its number cannot be dialled (nothing sent to the modem). is_fax
  // becomes 1 for a fax message, else stays as it was.
  std::int16_t dial_number(const char* path, std::int16_t& is_fax);
  // Whether a number (up to its zero byte) can go to the modem: it holds no
  // control character, which would end the dial command early and let the rest
  // of the number reach the modem as commands of its own.
  static bool number_dialable(const char* number);
  // The rules of dialling, without side effects.
  static bool reply_reports_dial_tone(const char* reply);
  static DialResult classify_dial_reply(const char* reply, bool fax_call);
  static DialReaction dial_reaction(DialResult code);

  // Ends a call and leaves the modem in command mode with DTR raised
  // (modem_hangup.cpp). 0 when the modem acknowledged a hangup, -1 when it
  // never did.
  std::int16_t hang_up();

  // -------------------------------------------------------------------------
  // Block protocol (protocol_*.cpp): block_modulus, begin_transfer, send_ack,
  // send_nak, read_block_number, fill_frames, transfer_event, send_file_blocks,
  // receive_file_blocks, await_eot; and their rules without side effects:
  // transfer_event_rule, transfer_event_result, classify_line_byte,
  // decide_frame_answer, decide_etb_answer, check_held_frame.

  // Control bytes on the line.
  static constexpr std::uint8_t protocol_sync = 'W';
  static constexpr std::uint8_t protocol_eot = 4;
  static constexpr std::uint8_t protocol_ack = 6;
  static constexpr std::uint8_t protocol_nak = 21;
  static constexpr std::uint8_t protocol_etb = 23;
  static constexpr std::uint8_t protocol_can = 24;
  // Counted events end a transfer once their count passes this.
  static constexpr std::int16_t transfer_error_limit = 5;
  // The line that says so.
  static constexpr const char* transfer_limit_line =
      "\nToo many errors or waits have occured, terminating transfer.";

  // The events of a transfer, by their codes. Every failure and every success
  // that either side recognises is one of them, and what each does is its row
  // of the table in protocol_frames.cpp. The gaps in the numbering are no
  // events.
  enum class TransferEvent : std::int16_t {
    cancelled = 0,            // ESC, or the sender's synchronisation tries ran out
    input_empty = 1,          // sender: the first load builds no frame
    ack_timeout = 2,          // sender: five failed waits for the answer to a frame
    resending = 4,            // sender: a NAK it answers with a resend, or cannot read
    etb_unacknowledged = 6,   // sender: five ETB tries without the right ACK
    transmitted = 7,          // sender: ETB acknowledged with the right number
    read_failed = 8,          // sender: file_error after a load
    soh_timeout = 9,          // receiver: no byte within 36 ticks
    data_error = 10,          // receiver: block check mismatch
    not_soh = 12,             // receiver: a byte other than SOH, ETB or none
    block_data_timeout = 13,  // receiver: a frame byte missing for 54 ticks
    bad_block_number = 14,    // receiver: number and complement disagree
    sequence_error = 16,      // receiver: a good frame with another number
    write_failed = 17,        // receiver: writing the received data failed
    received = 18,            // receiver: the right ETB, the data written
  };
  // The result of a transfer event, which each side keeps while it runs; only
  // go_on keeps it running.
  enum class TransferResult : std::int16_t {
    go_on = 0,
    failed = 1,
    sent = 5,       // the sender has finished (EOT sent)
    received = 18,  // the receiver has finished
  };

  // What a transfer event sends to the peer.
  enum class TransferReply : std::uint8_t {
    none,
    cancel,       // CAN
    eot,          // EOT
    ack,          // ACK(n)
    nak,          // NAK(n)
    sync_or_nak,  // 'W' while the sync flag is set, else NAK(n)
  };
  // One row of the transfer event table: what transfer_event does for an
  // event, in the order of the fields.
  struct TransferEventRule {
    TransferEvent event;
    const char* message;
    bool ends_line;  // con_line; otherwise con_write
    bool counted;    // steps the count it is given
    TransferReply reply;
    TransferResult result;
  };
  // The row of an event. A value that is no event (only a cast can make one)
  // stops the engine: it must not pass for one that lets the transfer go on.
  static const TransferEventRule& transfer_event_rule(TransferEvent event);
  // The result after a row's own result and the count it left: a counted
  // event whose count passed `limit` ends the transfer (over_limit then 1).
  static TransferResult transfer_event_result(const TransferEventRule& rule, std::int16_t count,
                                              std::int16_t limit, bool& over_limit);

  // The byte that follows a block number on the line: its low 8 bits, inverted.
  static std::uint8_t block_number_complement(std::int16_t number) {
    return std::uint8_t(~std::uint16_t(number));
  }
  // Frames loaded or collected at once: the window, at least 32.
  static std::int16_t block_modulus(std::int16_t window_frames);
  // Sets the window and modulus of the transfer that starts. Windows come from
  // the connect tables (8 to 48 frames); one of no frames, or one that the frame
  // buffer cannot hold, is a programming error.
  void begin_transfer(std::int16_t window_frames);
  // ACK of block count n: 6, n mod M, complement. Returns 0.
  std::int16_t send_ack(std::int16_t n);
  // NAK of block count n: 21, a drain of up to a x 133 bytes, 21, n mod M,
  // complement. Returns 0.
  std::int16_t send_nak(std::int16_t n);
  // A number byte and its complement, 2 ticks each; -1 when one is missing or
  // they disagree.
  std::int16_t read_block_number();
  // Builds up to `count` frames for blocks first, first + 1, ... from the next
  // records of `file` at the start of `buffer`; zeroes the rest of the M frames
  // behind them when it built any. Returns the frames built.
  std::int16_t fill_frames(std::uint8_t* buffer, std::int16_t count, std::int16_t first,
                           std::int16_t file);
  // Prints, counts, answers and decides for one event of a transfer (the
  // rules in transfer_event_rule).
  TransferResult transfer_event(TransferEvent event, std::int16_t n, std::int16_t& count,
                                std::int16_t limit);

  // What a byte read from the line is to the block protocol. Every value that
  // com_get_byte gives (-1 for none, 0..255) is exactly one of these, so each
  // decision on a received byte says what it does with the ones it does not
  // expect.
  enum class LineByte : std::uint8_t { none, soh, eot, ack, nak, etb, sync, other };
  static LineByte classify_line_byte(std::int16_t b);

  // Sends the file at path with windows of a frames (protocol_send.cpp). 0 when
  // the receiver acknowledged the end of the data, -1 otherwise. A file of more
  // than BlockFrame::blocks_max records is refused before anything is sent.
  std::int16_t send_file_blocks(const char* path, std::int16_t a);
  // The line with which either side refuses a file of more records than a
  // transfer can count.
  static constexpr const char* too_large_line = "File too large for the QRV protocol.";
  // Whether the file at path is too large for a transfer (a file that cannot
  // be opened is not; whoever opens it next reports that).
  bool file_too_large(const char* path);

  // The receiver's answer to a frame or to ETB, as the sender reads it.
  enum class AnswerKind : std::uint8_t {
    none,            // nothing came, or inside a window a byte that starts no answer
    ack,             // 6 and a number (read only at a window end and after ETB)
    nak,             // 21, 21 and a number
    nak_incomplete,  // 21 without a second 21 within 36 ticks
    // At a window end and after ETB: a byte that starts no answer, and the
    // number read behind it (an ACK whose 6 was damaged leaves its number).
    stray,
  };
  struct ReceiverAnswer {
    AnswerKind kind = AnswerKind::none;
    std::int16_t number = -1;  // read_block_number's result, for ack and nak
  };
  // What the sender does with the answer to the frame it has just sent.
  enum class FrameAnswerDecision : std::uint8_t {
    accept,           // the frame is accepted: its ACK, or inside a window no NAK
    ack_lost,         // a NAK for the next block: the receiver has this one
    ack_foreign,      // an ACK of another block: shown, then waited for again
    ack_damaged,      // an ACK with a damaged number: shown, then waited for again
    wait_again,       // nothing usable came
    nak_damaged,      // a NAK with a damaged number: counted, the frame goes again
    resend,           // a NAK for this block or an earlier one (nak_block names it)
    out_of_sequence,  // a NAK the sender cannot follow: the transfer fails
  };
  // n is the block just sent; window_end whether it ended a window (only then
  // does the sender wait, and read an ACK); ack_came_damaged whether an
  // earlier answer at this window end was this frame's ACK damaged on the
  // line (damaged_ack_of).
  static FrameAnswerDecision decide_frame_answer(const ReceiverAnswer& answer, bool window_end,
                                                 std::int16_t n, std::int16_t m, std::int16_t a,
                                                 bool ack_came_damaged = false);
  // Whether an answer is what the ACK of `here` (n mod M) looks like with one
  // of its bytes damaged: a 6 whose number cannot be read, or here's number
  // behind a byte that starts no answer.
  static bool damaged_ack_of(const ReceiverAnswer& answer, std::int16_t here);
  // What the sender does with the answer to its ETB.
  enum class EtbAnswerDecision : std::uint8_t {
    acknowledged,         // ACK with the block count: the transfer has succeeded
    ack_foreign,          // an ACK of another number, or damaged: ETB again
    receiver_missed_etb,  // a NAK for the block count or beyond: ETB again
    resend,               // a NAK for an earlier block: back into the data (nak_block)
    nak_damaged,          // a NAK with a damaged number: ETB again
    try_again,            // nothing usable came: ETB again
  };
  // n is the block count.
  static EtbAnswerDecision decide_etb_answer(const ReceiverAnswer& answer, std::int16_t n,
                                             std::int16_t m, std::int16_t a);
  // The block of the window under way (from its first block up to block n)
  // whose number on the line is k; -1 when none has it. A window is never
  // longer than M, so at most one block has it. With window 24 the window can
  // begin in the load before the one n belongs to.
  static std::int16_t window_block(std::int16_t k, std::int16_t n, std::int16_t m, std::int16_t a);
  // The block a NAK for number k sends the sender back to, the sender being
  // at block n: the window's block of that number, else the block of that
  // number in n's load.
  static std::int16_t nak_block(std::int16_t k, std::int16_t n, std::int16_t m, std::int16_t a);

  // What the receiver makes of a frame it has read whole (132 bytes, without
  // the SOH), in the order of the checks: block check, number against
  // complement, number against the one expected.
  enum class HeldFrameCheck : std::uint8_t { good, data_error, bad_number, out_of_sequence };
  static HeldFrameCheck check_held_frame(const std::uint8_t* frame, std::int16_t expected_number);

  // Receives a file into path (protocol_receive.cpp). The data go into the
  // partial file beside path, which gets the name path only once it is whole,
  // stamped and on stable storage, right before the final ACK; so a file
  // under path is never partial. A path taken by then fails the transfer
  // rather than being replaced. 0 when the file came whole; -1 otherwise, the
  // partial file deleted. download only changes the header stamp.
  std::int16_t receive_file_blocks(const char* path, std::int16_t a, std::int16_t download);
  // After the acknowledged end: waits for the sender's EOT, acknowledging a
  // repeated ETB again.
  void await_eot(std::int16_t n);

  // The window and modulus of the transfer that runs (send_ack, send_nak).
  std::int16_t transfer_window = 8;
  std::int16_t transfer_modulus = 32;

  // Whole frames (sender) or frames without their SOH (receiver); also the
  // scratch area of stamp_received_header.
  std::uint8_t frame_buffer[BlockFrame::window_frames_max * BlockFrame::frame_size] = {};
  // Takes each record read from the file.
  std::uint8_t staging_area[BlockFrame::data_size] = {};
  // Set while a side synchronises with its peer; one transfer runs at a time.
  std::int16_t sync_flag = 0;

  // -------------------------------------------------------------------------
  // Message exchange (exchange_*.cpp): scan_queue, is_due, originate_call,
  // upload_file, request_download, send_request_line, next_incoming_name,
  // serve_upload, serve_download, serve_file, user_allowed, read_line,
  // write_send_log, write_mailbox_log.

  // Lines from the peer (the caller's command line of 400 bytes is the
  // largest).
  static constexpr std::size_t peer_reply_capacity = 400;
  char peer_reply[peer_reply_capacity] = {};
  // The download request of the queued file being sent.
  DownloadRequest download_request = {};

  // Answering a call (modem_answer.cpp). The scheduler calls answer_call,
  // between con_begin and con_end, when a byte from the modem waits while the
  // engine is idle; it has taken that byte off the line itself. answer_call
  // waits for the rings, answers, learns the speed, prompts the caller, serves
  // its one command and hangs up. Its result (0) is not used.
  std::int16_t answer_call();

  // What the connect table makes of the modem's reply to the answer command.
  struct ConnectReaction {
    std::int16_t divisor;        // 0: no connect the station takes; hang up
    std::int16_t window_frames;  // link_window for the call
    const char* console_line;
  };
  static ConnectReaction connect_reaction(const char* reply);
  // Whether the prompt loop has the caller's answer: a command, or a line of at
  // most 20 bytes (silence included). Longer text without a command is
  // prompted again.
  static bool prompt_answered(std::int16_t count, const char* reply);

  // The outgoing queue (exchange_queue.cpp). scan_queue is the scheduler's
  // entry point: mode 1 the new-files scan, mode 0 the full scan.
  void scan_queue(std::int16_t mode);
  // 1 when the queued file at path is due now, else 0 (a file that cannot be
  // opened is reported and is not due).
  std::int16_t is_due(const char* path, std::int16_t mode);
  // One originating call for the queued file at path. 0 delivered (the file
  // deleted), -1 no connection, -2 connected but the exchange failed.
  std::int16_t originate_call(const char* path);
  // Offers and sends the file. 0, or -1.
  std::int16_t upload_file(const char* path);
  // Asks the peer for a file of its mailbox and receives it. 0, or -1.
  std::int16_t request_download(const char* request_text, std::int16_t window);
  // Sends text + "|" + its check value in decimal + CR.
  std::int16_t send_request_line(const char* text);

  // The peer's answer to a download request, in the order it is judged.
  enum class DownloadReply : std::int16_t {
    no_answer,
    transmission_error,
    not_found,
    no_access,
    not_message,
    ready,
    unknown,
  };
  static DownloadReply classify_download_reply(const char* reply);
  // The console line of a refusal; null for `ready`.
  static const char* download_reply_line(DownloadReply reply);

  // The command service of the answering side (exchange_service.cpp).

  // Receives the caller's upload into the next incoming file. Its result is
  // not used.
  std::int16_t serve_upload(std::int16_t window);
  // The path of the next incoming file ("I" and four digits, from the CNTI
  // counter), in incoming_name; null when there is none. A name that is still
  // taken by an earlier incoming file is passed over, so nothing uncollected
  // is ever overwritten; null also when every name is taken. The counter is
  // on stable storage before the name is handed out.
  const char* next_incoming_name();
  // Checks and serves a download request (the text from "dnl" on, cut at its
  // "|" here). The sender's result (0 success), or -1 for every refusal.
  std::int16_t serve_download(char* text, std::int16_t window);
  // Sends the file `name` of the mailbox directory when it is a message file.
  // As serve_download.
  std::int16_t serve_file(const char* name, std::int16_t window);
  // 1 when the 8 bytes of user are listed in the user file, else 0.
  std::int16_t user_allowed(const char* user);
  // One line of at most size - 1 bytes (the LF included) into buffer, then a
  // zero byte. 0 a line was read, -1 end of file (a last line without LF is
  // not a line).
  std::int16_t read_line(char* buffer, std::int16_t size, std::int16_t handle);
  // The check value after the "|" of a download request, as this program reads
  // it.
  static std::uint16_t parse_check_value(const char* text, Variant variant);
  // Whether a requested name stays inside the mailbox directory: no "..", no
  // leading separator, no drive.
  static bool mailbox_name_safe(const char* name);
  // The value of the counter text (its leading digits, behind blanks; 0 when
  // it has none), and the one after it (9999 is followed by 1).
  static std::int16_t counter_value(const char* text);
  static std::int16_t next_counter_value(std::int16_t value);

  // The call logs (exchange_logs.cpp).

  // Appends the record of one connected originating call to send.log. 0, or
  // -1 (the reason on the console).
  std::int16_t write_send_log(const char* path, std::int32_t duration, std::int16_t failed,
                              std::int16_t is_download, const char* log_label);
  // Appends the line of a served download to mailbox.log; every "|" of the
  // request text becomes a zero byte. 0, or -1.
  std::int16_t write_mailbox_log(char* request_text);

  struct SendLogRecord {
    static constexpr std::size_t text_size = 72;
    static constexpr std::size_t direction_offset = 72;
    static constexpr std::size_t result_offset = 75;
    static constexpr std::size_t size = 80;
  };
  static_assert(SendLogRecord::result_offset == SendLogRecord::direction_offset + 3);
  static_assert(SendLogRecord::size == SendLogRecord::result_offset + 3 + 2);
  // The record, from the clock, the 20 stored number bytes, the duration in
  // 1/18-second units and the label.
  static void format_send_log_record(char* record, const ClockRecord& clock,
                                     const std::uint8_t* number, std::int32_t duration,
                                     const char* log_label, std::int16_t failed,
                                     std::int16_t is_download);
  // The longest mailbox.log line: date, time, user and a 50-character name.
  static constexpr std::size_t mailbox_log_line_max = 80;
  // The upper-cased line, at most mailbox_log_line_max bytes, into line (which
  // holds one more); returns its length.
  static std::size_t format_mailbox_log_line(char* line, const ClockRecord& clock,
                                             const char* request_text);

  // Buffers of the exchange.
  static constexpr std::size_t request_line_capacity = 80;
  static_assert(request_line_capacity >= 4 + DownloadRequest::text_capacity + 1 + 5 + 1 + 1);
  char request_line[request_line_capacity] = {};
  char queue_path[path_capacity] = {};
  char incoming_name[path_capacity] = {};
  char partial_path[path_capacity] = {};
  char served_path[path_capacity] = {};
  char counter_path[path_capacity] = {};
  static constexpr std::size_t user_line_capacity = 80;
  char user_line[user_line_capacity] = {};
  char log_text[mailbox_log_line_max + 1] = {};
  FindRecord queue_search = {};

 private:
  Platform& platform_;
  Variant variant_;
  std::int16_t trace_flag_ = 0;
  std::int16_t speed_lock_ = 0;
};

static_assert(sizeof(Engine::frame_buffer) >= MessageHeader::stamp_size);

}  // namespace qrv::engine
