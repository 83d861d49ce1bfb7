/*
 * Runs one receiver and its callers for hours of virtual time over faulty phone lines, then checks
 * that no message was lost, changed or miscounted. Soak::run() makes the stations with random
 * queues, starts them beside a machine that disturbs the lines, and lets the world run until no
 * queue file has attempts left. While it runs, the checks' raw material is gathered: a snapshot of
 * the queue at each scan, and the console with its times. Afterwards attribute_calls() pairs
 * console sections with queue changes, check_caller() compares them with the log and the files,
 * and check_receiver() follows, relying on what the callers' checks stored in the messages.
 * Findings are collected as violations in the figures instead of ending the program.
 */
#include "testing/station_soak.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>

#include "engine/engine.h"
#include "engine/message_header.h"
#include "hosted/clock.h"
#include "platform/line/endpoint.h"
#include "platform/line/line_model.h"
#include "platform/loop/virtual_world.h"
#include "platform/modem/hayes_modem.h"
#include "platform/modem/virtual_exchange.h"
#include "testing/resident_rig.h"
#include "testing/station_harness.h"
#include "testing/station_rig.h"

namespace qrv::win::soak {

namespace {

using engine::Engine;
using engine::MessageHeader;
using engine::testing::message_file;
using engine::testing::MessageSpec;
using engine::testing::padded_to_records;
using testing::StationRig;
using testing::Stream;
using TempDir = ::qrv::testing::TempDir;

const std::string receiver_number = "200";
constexpr char call_marker[] = "\nOriginating call.";
// Bytes 36..40 of a received file are the receiver's stamp.
constexpr std::size_t stamp_offset = MessageHeader::attempt_state_offset;
// The end is exclusive: comparisons skip the half-open range from stamp_offset to stamp_end, 36 up
// to but not including 41.
constexpr std::size_t stamp_end = MessageHeader::received_at_offset + MessageHeader::date_time_size;

// A station of the soak, as the soak sees it: a whole QRVW program
// (station_rig.h) or QRVR on the model of a PC (resident_rig.h).
class SoakStation {
 public:
  virtual ~SoakStation() = default;
  virtual void start() = 0;
  virtual bool finished() const = 0;
  // Asks the station to end once the work in progress is done.
  virtual void request_close() = 0;
  // 0 when the station ended cleanly.
  virtual int exit_code() const = 0;
  virtual const TempDir& dir() const = 0;
  // Its console, piece by piece with the virtual time each came at.
  virtual std::vector<Stream> stream() const = 0;
  virtual std::size_t open_files() = 0;
  virtual const char* kind() const = 0;
  // What dos_waits counts (0 for QRVW).
  virtual int dos_waits() const = 0;

  // Joins the pieces afresh on each call, from the copy that stream() returns.
  std::string console() const {
    std::string text;
    for (const Stream& piece : stream()) text += piece.text;
    return text;
  }
};

using ScanHook = std::function<void(bool new_files)>;

// Turns the scheduler's work reports into scan notices: the two scan kinds reach the hook, other
// work is ignored. Without a hook no watch is set on the rig.
class WindowedSoakStation final : public SoakStation {
 public:
  WindowedSoakStation(loop::VirtualWorld& world, const std::string& name, line::Endpoint* modem,
                      const ScanHook& on_scan) {
    StationRig::Options options;
    options.com[0] = modem;
    if (on_scan) {
      options.on_work = [on_scan](Work work, std::uint16_t) {
        if (work == Work::scan_new || work == Work::scan_full) on_scan(work == Work::scan_new);
      };
    }
    rig_ = std::make_unique<StationRig>(world, name, options);
  }
  void start() override { rig_->start(); }
  bool finished() const override { return rig_->finished(); }
  void request_close() override {
    // Before the station's machine has made its program there is nothing to ask, and the request
    // is dropped. close_all() therefore repeats it on each pass.
    if (rig_->made()) rig_->station().request_close();
  }
  int exit_code() const override { return rig_->exit_code; }
  const TempDir& dir() const override { return rig_->dir(); }
  std::vector<Stream> stream() const override { return rig_->stream; }
  std::size_t open_files() override { return rig_->station().platform().host_files().open_count(); }
  const char* kind() const override { return "QRVW"; }
  int dos_waits() const override { return 0; }

 private:
  std::unique_ptr<StationRig> rig_;
};

class ResidentSoakStation final : public SoakStation {
 public:
  ResidentSoakStation(loop::VirtualWorld& world, const std::string& name, line::Endpoint* modem,
                      const ScanHook& on_scan, double dos_call_share, std::uint64_t seed) {
    ::qrv::testing::ResidentRig::Options options;
    options.com1 = modem;
    options.on_scan = on_scan;
    options.dos_call_share = dos_call_share;
    options.seed = seed;
    rig_ = std::make_unique<::qrv::testing::ResidentRig>(world, name, options);
  }
  void start() override { rig_->start(); }
  bool finished() const override { return rig_->finished(); }
  void request_close() override { rig_->request_close(); }
  int exit_code() const override { return rig_->exit_code; }
  const TempDir& dir() const override { return rig_->dir(); }
  std::vector<Stream> stream() const override {
    std::vector<Stream> pieces;
    // The resident rig has a piece type of its own, so text and time are copied over into the type
    // the checks share.
    for (const auto& piece : rig_->stream) pieces.push_back({piece.text, piece.at_us});
    return pieces;
  }
  std::size_t open_files() override { return rig_->open_files(); }
  const char* kind() const override { return "QRVR"; }
  int dos_waits() const override { return rig_->dos_waits; }

 private:
  std::unique_ptr<::qrv::testing::ResidentRig> rig_;
};

// One queued file of a caller, as the test made it.
struct Message {
  std::string queue_name;  // "O" + 7 digits, so that the queue's order is the name's
  std::string label;       // unique: the upload's log label, or the wanted name
  bool download = false;
  bool wanted_exists = true;  // download: the file is in B's mailbox
  std::string bytes;          // the queued file
  std::string expected;       // what must arrive, stamp bytes aside
  // Virtual time before which the message must not be called, 0 when it may go at once. The
  // counters below stay 0 during the run; the checks fill them afterwards.
  loop::micros send_after_us = 0;
  int calls = 0;
  int connected = 0;
  int errors_logged = 0;
  int copies = 0;
  bool left_queue = false;
};

// One originating call as its caller's console and queue show it.
struct Call {
  Message* message = nullptr;
  bool connected = false;
  bool delivered = false;
  bool new_files_scan = false;
  loop::micros at_us = 0;
  std::string console;
};

// The queue as a scan finds it: name to attempt byte.
using QueueState = std::map<std::string, int>;

// One calling station with what it was given to send and what was seen of it. The modem is
// declared before the rig, so the rig, which holds a pointer to it, is destroyed first.
struct Caller {
  std::string number;
  std::unique_ptr<modem::HayesModem> modem;
  std::unique_ptr<SoakStation> rig;
  // Calls and the checks' maps hold pointers into this vector, so it must not grow once
  // queue_messages() has filled it.
  std::vector<Message> messages;
  // Snapshots at the start of every scan, with the scan's kind and time.
  struct Scan {
    QueueState before;
    bool new_files = false;
    loop::micros at_us = 0;
  };
  // What a scan did is the difference between its snapshot and the next one; the last scan is
  // compared with the queue as it stands at the end.
  std::vector<Scan> scans;
  std::vector<Call> calls;
  // The wires of the call in progress, seen by the chaos machine.
  line::LineModel* wire_out = nullptr;
  line::LineModel* wire_back = nullptr;
  line::LineCounts last_out{}, last_back{};
};

QueueState queue_state(const std::string& dir) {
  QueueState state;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    const std::string name = entry.path().filename().string();
    // Queue files start with 'O' and have no dot; the setup, the logs and the incoming files in
    // the same directory fall out here.
    if (name.empty() || name[0] != 'O' || name.find('.') != std::string::npos) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    char header[MessageHeader::due_read_size] = {};
    in.read(header, sizeof header);
    // A file too short for the header part gets -1, which no attempt byte can be, as that is
    // widened from unsigned. settled() takes -1 as not yet settled.
    state[name] = in.gcount() == sizeof header
                      ? int(std::uint8_t(header[MessageHeader::attempt_state_offset]))
                      : -1;
  }
  return state;
}

std::vector<std::string> incoming_names(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    const std::string name = entry.path().filename().string();
    // An incoming file is 'I' and four digits, such as I0001. The names are sorted below because a
    // directory iterator promises no order, and reports should come out alike for the same run.
    if (name.size() == 5 && name[0] == 'I' &&
        std::all_of(name.begin() + 1, name.end(), [](char c) { return c >= '0' && c <= '9'; })) {
      names.push_back(name);
    }
  }
  std::sort(names.begin(), names.end());
  return names;
}

std::string random_bytes(loop::Rng& rng, std::size_t size) {
  std::string bytes(size, '\0');
  for (char& c : bytes) c = char(rng.below(256));
  return bytes;
}

// The local time `minutes` after the world's start, as a DosDateTime. The
// world starts at 14:30, and the soak's send times stay within that day.
engine::DosDateTime send_time(int minutes) {
  // The soak sets only the seed of its world, so the default start time is also its own. With 45
  // minutes, 14:30 is 870, the total 915 and the result 15:15. Nothing carries into the next day,
  // so a total of 1440 or more would give an hour past 23.
  loop::LocalTime time = loop::VirtualWorld::Options{}.start_time;
  const int total = time.hour * 60 + time.minute + minutes;
  time.hour = total / 60;
  time.minute = total % 60;
  time.second = 0;
  return Engine::pack_dos_date_time(
      hosted::clock_record_of(time, hosted::ClockResolution::whole_seconds));
}

bool equal_but_stamp(const std::string& got, const std::string& expected, int mark) {
  // The sizes must agree, and this one test then also guarantees that both strings reach past the
  // stamp, as the comparisons below need. Of the stamp, the first byte must be exactly the given
  // mark, while the date and time after it may be anything.
  if (got.size() != expected.size() || got.size() < stamp_end) return false;
  if (std::uint8_t(got[stamp_offset]) != mark) return false;
  return got.compare(0, stamp_offset, expected, 0, stamp_offset) == 0 &&
         got.compare(stamp_end, std::string::npos, expected, stamp_end, std::string::npos) == 0;
}

// Where an incoming file that matches no message differs from the message it
// comes closest to (the one of its size with the longest equal start).
std::string closest(const std::string& got, const std::vector<const Message*>& candidates) {
  const Message* best = nullptr;
  std::size_t best_equal = 0;
  for (const Message* m : candidates) {
    const std::string& e = m->expected;
    std::size_t i = 0;
    // Counts the equal bytes from the start, passing over the stamp, which differs in a good file
    // too. Candidates of other sizes take part as well; a difference in size only adds a note to
    // the text. On a tie the earlier candidate stays.
    while (i < got.size() && i < e.size() &&
           (got[i] == e[i] || (i >= stamp_offset && i < stamp_end)))
      ++i;
    if (best == nullptr || i > best_equal) {
      best = m;
      best_equal = i;
    }
  }
  if (best == nullptr) return "";
  // With QRV_SOAK_KEEP set to an existing directory, the file and its closest message are kept
  // there as a numbered pair for comparing by hand. The counter is static, so several soaks in one
  // process do not overwrite each other's pairs.
  if (const char* keep = std::getenv("QRV_SOAK_KEEP")) {
    static int n = 0;
    ++n;
    std::ofstream(std::string(keep) + "/got" + std::to_string(n), std::ios::binary) << got;
    std::ofstream(std::string(keep) + "/want" + std::to_string(n), std::ios::binary)
        << best->expected;
  }
  // Walks back from the end over bytes equal at the same index, so last stops just after the final
  // difference. If bytes 300 to 309 of 512 are wrong, the text says equal up to 300, differs up to
  // 310. A file longer than its candidate is not walked at all, as the index would leave the
  // candidate, and last stays at its full size.
  std::size_t last = got.size();
  const std::string& e = best->expected;
  while (last > best_equal && last <= e.size() && got[last - 1] == e[last - 1]) --last;
  return "; closest " + best->label + " (" + std::to_string(e.size()) + " bytes): equal up to " +
         std::to_string(best_equal) + ", differs up to " + std::to_string(last) +
         (got.size() == e.size() ? "" : ", other size");
}

// The reason a failed call gives on its caller's console: the last of the
// known failure lines, and, when that is the error limit, the line before it.
std::string failure_cause(const Call& call) {
  if (!call.connected) return "no connection";
  // The order of this list carries no meaning: the line found furthest back in the console wins.
  // Each entry must match the engine's wording exactly, or its failures are counted under another
  // cause.
  static const char* const lines[] = {
      "Timeout waiting for ACK",
      "Timeout waiting for ETB-ACK",
      "Receiver did not acknowledge ETB.",
      "Fatal: requested block number out of sequence.",
      "Timeout waiting for SOH",
      "Timeout waiting for block data",
      "Data error detected",
      "Byte received but not SOH",
      "Bad block number",
      "Block sequence error.",
      "No answer",
      "Transmission error.",
      "File not found.",
      "No Access.",
      "File is not in QRV format.",
      "Unknown response.",
      // What the sender says when the receiver's 'W' never came.
      "Transfer canceled from keyboard.",
  };
  const std::string& text = call.console;
  std::size_t last_at = std::string::npos;
  std::string last;
  for (const char* line : lines) {
    const std::size_t at = text.rfind(line);
    if (at != std::string::npos && (last_at == std::string::npos || at > last_at)) {
      last_at = at;
      last = line;
    }
  }
  const std::size_t limit = text.rfind("Too many errors or waits");
  // The limit counts as the cause only when it comes after the last known line, which is then
  // named with it: "Data error detected" followed by the limit gives error limit after "Data error
  // detected". A limit followed by another known line yields to that line.
  if (limit != std::string::npos && (last_at == std::string::npos || limit > last_at)) {
    return "error limit" + (last.empty() ? std::string() : " after \"" + last + "\"");
  }
  if (!last.empty()) return last;
  // An upload whose console has none of the known lines and no "QRV-send" is put down to the offer
  // itself. Downloads go straight to "other".
  if (!call.message->download && text.find("QRV-send") == std::string::npos) {
    return "no rdy to the upload offer";
  }
  return "other";
}

// The console sections of the calls, with the time each began.
std::vector<std::pair<loop::micros, std::string>> call_sections(const SoakStation& station) {
  // The pieces are joined first, since a marker may be split over several of them; starts
  // remembers where each piece began, so that an offset in the joined text can be turned back into
  // a time.
  std::string text;
  std::vector<std::pair<std::size_t, loop::micros>> starts;  // offset of a chunk, its time
  for (const Stream& s : station.stream()) {
    starts.emplace_back(text.size(), s.at_us);
    text += s.text;
  }
  std::vector<std::pair<loop::micros, std::string>> sections;
  std::size_t at = text.find(call_marker);
  while (at != std::string::npos) {
    // A section runs from its marker up to the next one, the last to the end of the text. What the
    // console shows before the first call belongs to no section.
    const std::size_t next = text.find(call_marker, at + 1);
    // The marker's time is that of the chunk that completes it.
    const std::size_t end_of_marker = at + sizeof call_marker - 2;
    // Takes the last piece that starts at or before the marker's final character. The marker has
    // 18 characters and its array 19 with the terminator, so that character is at + 17.
    loop::micros when = 0;
    for (const auto& [offset, t] : starts) {
      if (offset > end_of_marker) break;
      when = t;
    }
    sections.emplace_back(when, text.substr(at, next == std::string::npos ? next : next - at));
    at = next;
  }
  return sections;
}

// One run of the soak, for one seed. Its figures and the state in the messages build up as it
// goes, so run() is meant to be called once per object.
class Soak {
 public:
  explicit Soak(const SoakOptions& options)
      : options_(options),
        world_(loop::VirtualWorld::Options{options.seed}),
        exchange_(world_, world_.rng().fork()),
        rng_(world_.rng().fork()) {}

  SoakFigures run();

 private:
  void violation(const std::string& text) { figures_.violations.push_back(text); }
  modem::NumberBehaviour behaviour();
  void make_stations();
  std::unique_ptr<SoakStation> make_station(bool resident, const std::string& number,
                                            line::Endpoint* modem, const ScanHook& on_scan);
  void queue_messages(Caller& caller, int& next_id);
  void on_scan(Caller& caller, bool new_files);
  void chaos();
  void watch_wires(Caller& caller);
  bool settled() const;
  void attribute_calls(Caller& caller, const QueueState& final_state);
  void check_caller(Caller& caller, const QueueState& final_state);
  void check_receiver();
  void close_all();

  SoakOptions options_;
  // The exchange and rng_ are built from the world, so it must stay declared before them.
  // Destruction goes the other way: callers and receiver first, then the receiver's modem, the
  // exchange and the world they all stand on.
  loop::VirtualWorld world_;
  modem::VirtualExchange exchange_;
  loop::Rng rng_;
  std::uint32_t rate_ = 9600;
  std::unique_ptr<modem::HayesModem> receiver_modem_;
  std::unique_ptr<SoakStation> receiver_;
  std::vector<std::unique_ptr<Caller>> callers_;
  std::map<std::string, std::string> mailbox_;  // name to file
  // Set by run() when the disturbance is to end; chaos() looks at it after each one-second sleep.
  bool chaos_stop_ = false;
  int connected_seen_ = 0;
  SoakFigures figures_;
};

modem::NumberBehaviour Soak::behaviour() {
  modem::NumberBehaviour b;
  // Needs rate_ to have been chosen already, which make_stations() does before adding the first
  // line. The receiver and the callers all get the same behaviour.
  b.max_rate = rate_;
  b.latency_us = options_.latency_us;
  b.faults.bit_error_rate = options_.bit_error_rate;
  b.faults.drop_probability = options_.drop_probability;
  b.faults.burst_start_probability = options_.burst_start_probability;
  return b;
}

void Soak::make_stations() {
  static const std::uint32_t rates[] = {2400, 9600, 14400};
  // One rate holds for the whole run: the given one, or for 0 a random pick of the three.
  rate_ = options_.max_rate != 0 ? options_.max_rate : rates[rng_.below(3)];

  modem::HayesModemOptions modem_options;
  modem_options.name = "modem " + receiver_number;
  receiver_modem_ = std::make_unique<modem::HayesModem>(
      world_, exchange_.add_line(receiver_number, behaviour()), modem_options);
  // The receiver gets an empty hook, as its own scans are of no interest to the checks.
  receiver_ = make_station(options_.resident_receiver, receiver_number, receiver_modem_.get(), {});
  receiver_->dir().write("setup", testing::setup_file({}));
  // The download requests are made in the name of guest, and a request pads its user to 8 bytes
  // with blanks, as the name is padded here. Without this line the requests would name a user the
  // file does not list.
  receiver_->dir().write("user", "* who may download\nguest   \n");

  // Counts on across the callers, so a label is unique in the whole run and not just within one
  // queue.
  int next_id = 1;
  for (int i = 0; i < options_.callers; ++i) {
    auto caller = std::make_unique<Caller>();
    caller->number = i == 0 ? "100" : "300";
    modem_options.name = "modem " + caller->number;
    caller->modem = std::make_unique<modem::HayesModem>(
        world_, exchange_.add_line(caller->number, behaviour()), modem_options);
    // The hook keeps this plain pointer for the whole run. It stays good when callers_ grows,
    // because the vector moves the owning pointers and not the Caller objects.
    Caller* c = caller.get();
    // The resident stations are the last ones: with two callers and one of them resident, 100 runs
    // QRVW and 300 runs QRVR.
    const bool resident = i >= options_.callers - options_.resident_callers;
    caller->rig = make_station(resident, caller->number, caller->modem.get(),
                               [this, c](bool new_files) { on_scan(*c, new_files); });
    caller->rig->dir().write("setup", testing::setup_file({}));
    queue_messages(*caller, next_id);
    callers_.push_back(std::move(caller));
  }
}

std::unique_ptr<SoakStation> Soak::make_station(bool resident, const std::string& number,
                                                line::Endpoint* modem, const ScanHook& on_scan) {
  const std::string name = (resident ? "QRVR " : "QRVW ") + number;
  if (!resident) return std::make_unique<WindowedSoakStation>(world_, name, modem, on_scan);
  // Just this branch draws a number from rng_, so changing a station's kind also changes the later
  // random choices, such as the message contents, for the same seed.
  return std::make_unique<ResidentSoakStation>(world_, name, modem, on_scan,
                                               options_.dos_call_share, rng_.next_u64());
}

void Soak::queue_messages(Caller& caller, int& next_id) {
  // The extra one is the request for a file the receiver lacks. With 3 uploads and 2 downloads, 6
  // files are queued: three uploads, two requests that can be met and, last, the one that cannot.
  // It counts as a download in the figures, which then show 3.
  const int total = options_.uploads + options_.downloads + 1;
  for (int i = 0; i < total; ++i) {
    Message m;
    char name[16];
    std::snprintf(name, sizeof name, "O%07d", i + 1);
    m.queue_name = name;
    char label[16];
    const bool download = i >= options_.uploads;
    std::snprintf(label, sizeof label, download ? "D%04d.MSG" : "U%04d", next_id++);
    m.label = label;
    m.download = download;
    // The attempts go into the header's attempt byte, and the checks later take the remaining ones
    // out with attempts_mask, so the option has to fit within that mask.
    MessageSpec fields{.number = receiver_number, .attempt_state = std::uint8_t(options_.attempts)};
    if (rng_.chance(options_.later_share)) {
      // The same delay is stored twice: as a clock time in the header for the station, and as
      // virtual time for the check. 10 minutes give 14:40 in the file and 600,000,000 microseconds
      // in the message.
      const int minutes = int(rng_.between(5, 90));
      fields.send_after = send_time(minutes);
      m.send_after_us = loop::s_to_us(minutes * 60);
    }
    if (!download) {
      fields.log_label = m.label;
      fields.content = random_bytes(rng_, rng_.below(options_.size_max_bytes + 1));
      m.bytes = message_file(fields);
      // The receiver keeps whole 128-byte records, so the padded form is what must arrive: 300
      // bytes of header and 100 of content make 400, which arrive as 512.
      m.expected = padded_to_records(m.bytes);
      figures_.uploads += 1;
    } else {
      fields.download = true;
      fields.request_user = "guest";
      fields.request_name = m.label;
      m.bytes = message_file(fields);
      // The last request of each caller asks for a file B does not have.
      m.wanted_exists = i + 1 < total;
      if (m.wanted_exists) {
        const std::string wanted =
            message_file({.number = "999",
                          .log_label = m.label,
                          .content = random_bytes(rng_, rng_.below(options_.size_max_bytes + 1))});
        // Kept unpadded, exactly as written to the receiver's mailbox, so that check_receiver()
        // can tell whether serving the file changed it.
        mailbox_[m.label] = wanted;
        receiver_->dir().write("mailbox/" + m.label, wanted);
        m.expected = padded_to_records(wanted);
      }
      figures_.downloads += 1;
    }
    caller.rig->dir().write(m.queue_name, m.bytes);
    caller.messages.push_back(std::move(m));
  }
  figures_.messages += total;
}

void Soak::on_scan(Caller& caller, bool new_files) {
  // Runs on the station's machine as the scan starts, before the scan has changed anything, so the
  // snapshot is the state the scan works from.
  caller.scans.push_back({queue_state(caller.rig->dir().path()), new_files, world_.now_us()});
}

// Looks at every call in progress once a second. A call seen for the first
// time may get a stall and a carrier cut planned ahead on its wires; the
// wires' fault counts are summed when the call is gone.
void Soak::chaos() {
  while (!chaos_stop_) {
    world_.sleep_for(loop::s_to_us(1));
    for (auto& caller : callers_) watch_wires(*caller);
  }
}

void Soak::watch_wires(Caller& caller) {
  line::LineModel* out = exchange_.wire_from(caller.number);
  // The receiver's wire is looked up only while this caller has one, so a call of another caller
  // is not taken for its own.
  line::LineModel* back = out != nullptr ? exchange_.wire_from(receiver_number) : nullptr;
  auto add = [this](const line::LineCounts& c) {
    figures_.bits_flipped += c.bits_flipped;
    figures_.bytes_dropped += c.bytes_dropped;
    figures_.bursts += c.bursts;
  };
  // A call is recognised by the address of its outgoing wire. When that changes, the old wire may
  // be gone, so the sums are made from the counts copied at the last look and the old pointer is
  // compared but not followed.
  if (out != caller.wire_out) {
    if (caller.wire_out != nullptr) {
      add(caller.last_out);
      add(caller.last_back);
    }
    caller.wire_out = out;
    caller.wire_back = back;
    caller.last_out = {};
    caller.last_back = {};
    if (out != nullptr && back != nullptr) {
      // Counted over all callers together. The second call seen gets a cut without any draw, so a
      // run that comes that far has at least one planned, even with a cut chance of 0.
      connected_seen_ += 1;
      const loop::micros now = world_.now_us();
      line::LineModel* either = rng_.chance(0.5) ? out : back;
      if (rng_.chance(options_.stall_chance)) {
        // The stall starts 2 to 40 s from now and lasts 1 to 15 s. A call that is over by then
        // does not feel it, but it has been counted as planned.
        const loop::micros from = now + loop::s_to_us(rng_.between(2, 40));
        either->stall(from, from + loop::ms_to_us(rng_.between(1000, 15000)));
        figures_.stalls += 1;
      }
      // The transfer begins a few seconds after the connection (prompt, offer
      // and "rdy"); a cut 6 to 20 seconds in falls into most transfers.
      if (connected_seen_ == 2 || rng_.chance(options_.cut_chance)) {
        either->cut_carrier_at(now + loop::ms_to_us(rng_.between(6000, 20000)));
        figures_.carrier_cuts += 1;
      }
    }
  }
  // Refreshed at each look, because these copies are all that is left once the call ends. Faults
  // between the last look and the end of the call, up to a second's worth, stay out of the sums.
  if (out != nullptr) caller.last_out = out->counts();
  if (back != nullptr) caller.last_back = back->counts();
}

bool Soak::settled() const {
  for (const auto& caller : callers_) {
    for (const auto& [name, state] : queue_state(caller->rig->dir().path())) {
      // A message waiting for its send time still has attempts and so keeps the run going. An
      // empty queue is settled, and so is one whose files have all used up their attempts.
      if (state < 0 || (state & MessageHeader::attempts_mask) != 0) return false;
    }
  }
  return true;
}

// Pairs the calls of every scan with the queued files that changed during it.
void Soak::attribute_calls(Caller& caller, const QueueState& final_state) {
  const auto sections = call_sections(*caller.rig);
  std::map<std::string, Message*> by_name;
  for (Message& m : caller.messages) by_name[m.queue_name] = &m;
  std::size_t next_section = 0;
  for (std::size_t i = 0; i < caller.scans.size(); ++i) {
    const Caller::Scan& scan = caller.scans[i];
    const QueueState& after =
        i + 1 < caller.scans.size() ? caller.scans[i + 1].before : final_state;
    // A scan owns the time up to the start of the next one; the last scan has no end.
    const loop::micros until =
        i + 1 < caller.scans.size() ? caller.scans[i + 1].at_us : loop::forever;
    std::vector<std::pair<Message*, bool>> changed;  // the message, delivered
    for (const auto& [name, state] : scan.before) {
      const auto now = after.find(name);
      // Same name and same attempt byte mean that the scan did not call for this file. A changed
      // byte is a failed call, a vanished file a delivered one.
      if (now != after.end() && now->second == state) continue;
      Message* m = by_name.count(name) != 0 ? by_name[name] : nullptr;
      if (m == nullptr) {
        violation(caller.number + ": unknown queue file " + name);
        continue;
      }
      const bool delivered = now == after.end();
      if (!delivered) {
        const int remaining = state & MessageHeader::attempts_mask;
        // A failed call must set the tried flag and take one attempt away, stopping at 0: from 3
        // remaining, the byte becomes the flag with 2. Other bits must be clear.
        const int expected = MessageHeader::tried_flag | (remaining > 0 ? remaining - 1 : 0);
        if (now->second != expected) {
          violation(caller.number + ": " + m->label + " attempt byte went from " +
                    std::to_string(state) + " to " + std::to_string(now->second));
        }
      }
      changed.emplace_back(m, delivered);
    }
    for (const auto& [name, state] : after) {
      if (scan.before.count(name) == 0) violation(caller.number + ": queue file appeared: " + name);
    }
    std::vector<const std::pair<loop::micros, std::string>*> in_scan;
    // Sections and scans are both in time order, so next_section only moves forward and no call is
    // given to two scans. Sections from before the scan's start are passed over.
    while (next_section < sections.size() && sections[next_section].first < until) {
      if (sections[next_section].first >= scan.at_us) in_scan.push_back(&sections[next_section]);
      ++next_section;
    }
    if (in_scan.size() != changed.size()) {
      violation(caller.number + ": scan at " + std::to_string(scan.at_us / 1000000) + " s made " +
                std::to_string(in_scan.size()) + " calls but changed " +
                std::to_string(changed.size()) + " queued files");
    }
    // The k-th call is taken to belong to the k-th changed file. This holds because the snapshot
    // is sorted by name and the station works through its queue in that order: if O0000002 and
    // O0000005 changed, the first section is for O0000002. When the counts differ, the surplus is
    // left out after the violation above.
    for (std::size_t k = 0; k < std::min(in_scan.size(), changed.size()); ++k) {
      Call call;
      call.message = changed[k].first;
      call.delivered = changed[k].second;
      call.new_files_scan = scan.new_files;
      call.at_us = in_scan[k]->first;
      call.console = in_scan[k]->second;
      call.connected = call.console.find("Connect QRV") != std::string::npos;
      caller.calls.push_back(std::move(call));
    }
  }
}

void Soak::check_caller(Caller& caller, const QueueState& final_state) {
  const std::string& who = caller.number;
  const TempDir& dir = caller.rig->dir();
  // Must come first: the rest works on the calls it attributes to the messages.
  attribute_calls(caller, final_state);

  // send.log: one record per connected call, in order, for its message.
  const std::string log = dir.read("send.log");
  const std::size_t record_size = Engine::SendLogRecord::size;
  if (log.size() % record_size != 0) violation(who + ": send.log is not whole records");
  std::size_t record = 0;
  // Whether a message has already had a failed call. A new-files scan may take up untried messages
  // only; a later full scan may try the same message again.
  std::map<Message*, bool> tried;
  for (const Call& call : caller.calls) {
    Message& m = *call.message;
    if (call.at_us < m.send_after_us)
      violation(who + ": " + m.label + " was called before its time");
    if (call.new_files_scan && tried[&m]) {
      violation(who + ": " + m.label + " was called again by a new-files scan");
    }
    tried[&m] = !call.delivered;
    m.calls += 1;
    if (call.delivered) m.left_queue = true;
    figures_.calls += 1;
    if (call.connected) {
      figures_.connected_calls += 1;
      m.connected += 1;
      // The record counter moves on for each connected call, even if its record is missing, so one
      // missing record at the end gives one violation per call concerned. Calls that got no
      // connection have no record.
      if ((record + 1) * record_size > log.size()) {
        violation(who + ": no send.log record for a connected call of " + m.label);
      } else {
        const std::string r = log.substr(record * record_size, record_size);
        const std::string text = r.substr(0, Engine::SendLogRecord::text_size);
        const std::string direction = r.substr(Engine::SendLogRecord::direction_offset, 2);
        const std::string result = r.substr(Engine::SendLogRecord::result_offset, 3);
        if (text.find(m.label) == std::string::npos) {
          violation(who + ": send.log record " + std::to_string(record) + " is not for " + m.label +
                    ": " + text);
        }
        if (direction != (m.download ? "<-" : "->")) {
          violation(who + ": send.log record " + std::to_string(record) + " has direction " +
                    direction);
        }
        if (result != (call.delivered ? "OK " : "ERR")) {
          violation(who + ": send.log record " + std::to_string(record) + " says " + result +
                    " for a call that " + (call.delivered ? "delivered" : "failed"));
        }
        if (result == "ERR") m.errors_logged += 1;
      }
      ++record;
    } else if (call.delivered) {
      violation(who + ": " + m.label + " left the queue without a connected call");
    }
    if (!call.delivered) {
      figures_.failed_calls += 1;
      figures_.failures_by_cause[failure_cause(call)] += 1;
    }
  }
  if (record * record_size < log.size()) {
    violation(who + ": send.log has " + std::to_string(log.size() / record_size - record) +
              " records more than connected calls");
  }

  // The messages at the end.
  for (Message& m : caller.messages) {
    const auto state = final_state.find(m.queue_name);
    // Gone from the queue is right only if an attributed call delivered it; a file that vanished
    // between the snapshots would otherwise go unnoticed.
    if (state == final_state.end()) {
      if (!m.left_queue) violation(who + ": " + m.label + " left the queue unseen");
      figures_.delivered += 1;
      continue;
    }
    if (m.left_queue) violation(who + ": " + m.label + " is back in the queue");
    const int remaining = state->second & MessageHeader::attempts_mask;
    if (remaining == 0) {
      figures_.exhausted += 1;
    } else {
      figures_.still_queued += 1;
    }
    // Each call costs one attempt, connected or not: starting with 3 and with 1 left, there must
    // have been 2 calls.
    if (options_.attempts - remaining != m.calls) {
      violation(who + ": " + m.label + " has " + std::to_string(options_.attempts - remaining) +
                " attempts spent for " + std::to_string(m.calls) + " calls");
    }
    // The message is still queued, so none of its calls delivered it, and each connected one must
    // have left an ERR record.
    if (m.errors_logged != m.connected) {
      violation(who + ": " + m.label + " has " + std::to_string(m.errors_logged) +
                " ERR records for " + std::to_string(m.connected) + " connected failed calls");
    }
    std::string queued = dir.read(m.queue_name);
    std::string original = m.bytes;
    // The attempt byte is the one thing a station may change in a queued file. It is put back
    // before the comparison, so any other difference shows.
    if (queued.size() > stamp_offset) queued[stamp_offset] = original[stamp_offset];
    if (queued != original) violation(who + ": " + m.label + " changed in the queue");
  }
  for (const Message& m : caller.messages) {
    if (m.download && !m.wanted_exists && final_state.count(m.queue_name) == 0) {
      violation(who + ": the request for a missing file " + m.label + " was delivered");
    }
  }

  // The caller's incoming files are the downloads.
  for (const std::string& name : incoming_names(dir.path())) {
    const std::string got = dir.read(name);
    Message* match = nullptr;
    for (Message& m : caller.messages) {
      // A downloaded file must carry both receive marks, an uploaded one just the first; that
      // tells the two kinds apart even before the contents are compared.
      if (m.download && m.wanted_exists &&
          equal_but_stamp(got, m.expected,
                          MessageHeader::received_upload | MessageHeader::received_download_bit)) {
        match = &m;
      }
    }
    if (match == nullptr) {
      // The station kept this file as received although its contents match nothing that was asked
      // for, so the transfer's own error checking let the damage through.
      figures_.undetected_corruptions += 1;
      std::vector<const Message*> candidates;
      for (const Message& m : caller.messages) {
        if (m.download && m.wanted_exists) candidates.push_back(&m);
      }
      violation(who + ": incoming " + name + " (" + std::to_string(got.size()) +
                " bytes) is no requested file" + closest(got, candidates));
      continue;
    }
    match->copies += 1;
  }
  for (Message& m : caller.messages) {
    if (!m.download) continue;
    if (m.left_queue && m.copies == 0) violation(who + ": download " + m.label + " was lost");
    if (m.copies > 1) figures_.duplicates += m.copies - 1;
    // The file arrived but the caller still counts the call as failed, for example when the line
    // was cut at the very end. It is counted, not held to be a violation, and so are the
    // duplicates that a repeated call then brings.
    if (!m.left_queue && m.copies > 0) figures_.arrived_but_queued += 1;
  }

  if (caller.rig->open_files() != 0) {
    violation(who + ": files left open");
  }
}

// Needs check_caller() to have run for all callers, since left_queue, which decides whether a
// message was lost, is set there. An incoming file is looked for among the uploads of all callers,
// as its name does not say who sent it.
void Soak::check_receiver() {
  const TempDir& dir = receiver_->dir();
  for (const std::string& name : incoming_names(dir.path())) {
    const std::string got = dir.read(name);
    Message* match = nullptr;
    for (auto& caller : callers_) {
      for (Message& m : caller->messages) {
        if (!m.download && equal_but_stamp(got, m.expected, MessageHeader::received_upload)) {
          match = &m;
        }
      }
    }
    if (match == nullptr) {
      figures_.undetected_corruptions += 1;
      std::vector<const Message*> candidates;
      for (auto& caller : callers_) {
        for (const Message& m : caller->messages) {
          if (!m.download) candidates.push_back(&m);
        }
      }
      violation("incoming " + name + " of " + receiver_number + " (" + std::to_string(got.size()) +
                " bytes) is no queued message" + closest(got, candidates));
      continue;
    }
    match->copies += 1;
  }
  for (auto& caller : callers_) {
    for (Message& m : caller->messages) {
      if (m.download) continue;
      if (m.left_queue && m.copies == 0) violation(caller->number + ": " + m.label + " was lost");
      // One copy is the message itself, so three copies count as two duplicates.
      if (m.copies > 1) figures_.duplicates += m.copies - 1;
      if (!m.left_queue && m.copies > 0) figures_.arrived_but_queued += 1;
    }
  }
  // The mailbox is served, never changed.
  for (const auto& [name, bytes] : mailbox_) {
    if (dir.read("mailbox/" + name) != bytes) violation("mailbox file " + name + " changed");
  }
  if (receiver_->open_files() != 0) {
    violation(receiver_number + ": files left open");
  }
}

void Soak::close_all() {
  std::vector<SoakStation*> rigs{receiver_.get()};
  for (auto& caller : callers_) rigs.push_back(caller->rig.get());
  const loop::micros until = world_.now_us() + loop::s_to_us(900);
  // All stations still running are asked before the world moves on, and again every 5 s, since an
  // early request can be dropped. The wait ends after 900 s of virtual time even if one is still
  // running; the loop below then reports it.
  for (;;) {
    bool all = true;
    for (SoakStation* rig : rigs) {
      if (!rig->finished()) {
        all = false;
        rig->request_close();
      }
    }
    if (all || world_.now_us() >= until) break;
    if (world_.run_for(loop::s_to_us(5)) == loop::RunStatus::stuck) {
      violation("stuck while closing:\n" + world_.stuck_report());
      // In a stuck world nothing more can end, so the stations' exit codes are not looked at.
      return;
    }
  }
  for (SoakStation* rig : rigs) {
    if (!rig->finished()) {
      violation("a station did not end:\n" + world_.stuck_report());
    } else if (rig->exit_code() != 0) {
      violation("a station ended with status " + std::to_string(rig->exit_code()));
    }
  }
}

SoakFigures Soak::run() {
  const std::clock_t cpu_start = std::clock();
  figures_.seed = options_.seed;
  // Setup, user file and queues are written here, before any station starts and reads them.
  make_stations();
  receiver_->start();
  for (auto& caller : callers_) caller->rig->start();
  world_.spawn("line chaos", [this] { chaos(); });

  bool done = false;
  while (!done && world_.now_us() < options_.limit_us) {
    // The queues are looked at between slices of 60 s, so the run can go on for up to a minute
    // after the last attempt. The chaos machine does not end by itself, which is why a finished
    // world counts as a violation here.
    const loop::RunStatus status = world_.run_for(loop::s_to_us(60));
    if (status == loop::RunStatus::stuck) {
      violation("stuck:\n" + world_.stuck_report());
      break;
    }
    if (status == loop::RunStatus::finished) {
      violation("every machine ended on its own");
      break;
    }
    for (auto& caller : callers_) {
      if (caller->rig->finished()) {
        violation(caller->number + " ended during the run");
        done = true;
      }
    }
    if (receiver_->finished()) {
      violation(receiver_number + " ended during the run");
      done = true;
    }
    done = done || settled();
  }
  // Taken before the extra time below, so the figure covers the run itself.
  figures_.virtual_us = world_.now_us();
  // Two more minutes for the last call to end on both sides; then every
  // station is between two pieces of work.
  world_.run_for(loop::s_to_us(120));
  chaos_stop_ = true;
  // One more look adds up the calls that ended since the chaos machine last woke. A call still up
  // at this point has its counts refreshed but not added.
  for (auto& caller : callers_) watch_wires(*caller);

  // After a run that went wrong the queues and logs may be caught in the middle of a call, and the
  // checks would bury the first finding under false ones. The figures they fill, such as calls and
  // delivered, then stay 0.
  if (figures_.violations.empty()) {
    for (auto& caller : callers_) check_caller(*caller, queue_state(caller->rig->dir().path()));
    check_receiver();
  }
  // Comes after the checks, which look for open files in stations that are still running, and also
  // after a failed run, so that the stations get the chance to end before they are destroyed.
  close_all();

  figures_.stations = std::string("B ") + receiver_->kind();
  figures_.dos_waits = receiver_->dos_waits();
  for (auto& caller : callers_) {
    figures_.stations += ", " + caller->number + " " + caller->rig->kind();
    figures_.dos_waits += caller->rig->dos_waits();
  }
  figures_.consoles = "B:\n" + receiver_->console();
  for (auto& caller : callers_) {
    figures_.consoles += "\n" + caller->number + ":\n" + caller->rig->console();
  }
  // std::clock() measures the processor time of the whole process, so work on other threads would
  // be included.
  figures_.cpu_s = double(std::clock() - cpu_start) / CLOCKS_PER_SEC;
  return figures_;
}

}  // namespace

SoakFigures run_station_soak(const SoakOptions& options) {
  Soak soak(options);
  return soak.run();
}

std::string describe(const SoakFigures& f) {
  std::ostringstream out;
  out << "seed " << f.seed << " (" << f.stations << "): " << f.messages << " messages ("
      << f.uploads << " uploads, " << f.downloads << " downloads), " << f.delivered
      << " delivered, " << f.still_queued << " still queued, " << f.exhausted << " exhausted\n";
  out << "  calls " << f.calls << ", connected " << f.connected_calls << ", failed "
      << f.failed_calls << "\n";
  for (const auto& [cause, count] : f.failures_by_cause) {
    out << "    " << count << " x " << cause << "\n";
  }
  out << "  duplicates " << f.duplicates << ", arrived but still queued " << f.arrived_but_queued
      << ", undetected corruptions " << f.undetected_corruptions << "\n";
  out << "  line: " << f.bits_flipped << " bits flipped, " << f.bytes_dropped << " bytes dropped, "
      << f.bursts << " bursts, " << f.stalls << " stalls, " << f.carrier_cuts
      << " carrier cuts planned\n";
  // The count has a meaning for resident stations alone, so the line appears if at least one took
  // part.
  if (f.stations.find("QRVR") != std::string::npos)
    out << "  QRVR tasks kept waiting for DOS by the foreground: " << f.dos_waits << "\n";
  // Integer division cuts to whole minutes: 3,599,000,000 microseconds are 3599 s and print as 59
  // min.
  out << "  virtual time " << f.virtual_us / 1000000 / 60 << " min, CPU " << f.cpu_s << " s\n";
  for (const std::string& v : f.violations) out << "  VIOLATION: " << v << "\n";
  return out.str();
}

}  // namespace qrv::win::soak
