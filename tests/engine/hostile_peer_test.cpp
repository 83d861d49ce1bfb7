// A station against a hostile or broken peer.
//
// HostileLine is a station platform whose serial port ends in a small Hayes
// modem model (command mode answers "AT" lines with OK, ATA and ATD connect,
// dropping DTR hangs up) and, while a call is up, in a peer of the test's
// making. The peer is told every byte the station sends and may answer with
// bytes of its own at the line's pace (9600 bit/s), keep talking whenever its
// output runs dry, or hang up. Files, console and clock are those of an inner
// TestPlatform.
//
// Every case is held to the same promises: the station returns in bounded
// virtual time (a peer still talking at the bound is cut off, and a case that
// needed the cut-off fails), no file is left open, nothing changes outside the
// files the service may touch (the station directory is ST below the file
// root, with decoys around it), nothing is written into the mailbox, the
// answering side replies only with the lines its service knows, and the
// originating side keeps its queued file with one attempt spent.
#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "engine/message_header.h"
#include "platform/loop/virtual_world.h"
#include "testing/station_harness.h"
#include "testing/test_platform.h"

namespace qrv::engine::testing {
namespace {

namespace fs = std::filesystem;

// 9600 bit/s, 10 bits a byte.
constexpr loop::micros byte_us = 1042;

class HostileLine;

struct Peer {
  // The call is up (the modem has sent CONNECT).
  std::function<void(HostileLine&)> connected;
  // The station sent this byte to the peer.
  std::function<void(HostileLine&, std::uint8_t)> heard;
  // Everything the peer sent has arrived; a talker adds more here.
  std::function<void(HostileLine&)> dry;
};

class HostileLine final : public ForwardingPlatform {
 public:
  explicit HostileLine(loop::VirtualWorld& world) : world_(world), base_(world) {}

  TestPlatform& base() { return base_; }
  void set_peer(Peer peer) { peer_ = std::move(peer); }
  void set_cutoff_tick(std::int64_t tick) { cutoff_tick_ = tick; }
  bool cut_off() const { return cut_off_; }
  bool connected() const { return connected_; }
  // What the station sent to the peer while a call was up.
  const std::string& data_sent() const { return data_sent_; }
  std::int64_t now_ticks() const { return base_.now_ticks(); }

  // The rest of the modem's RING message (the scheduler took its first byte).
  void ring() { queue("ING\r\n", 0); }

  // Bytes from the peer, after `delay_ticks`, one every byte time behind
  // whatever the line still carries.
  void peer_send(const std::string& bytes, std::int64_t delay_ticks = 0) {
    if (!connected_ || cut_off_) return;
    queue(bytes, delay_ticks);
  }
  // The peer drops the call: the modem reports the lost carrier.
  void peer_hang_up() {
    if (!connected_) return;
    end_call();
  }

  // --- Platform ------------------------------------------------------------
  std::int16_t com_put_byte(std::int16_t byte) override {
    check_cutoff();
    world_.sleep_for(byte_us);
    const std::uint8_t b = std::uint8_t(byte);
    if (connected_) {
      data_sent_.push_back(char(b));
      if (peer_.heard && !cut_off_) peer_.heard(*this, b);
    } else {
      command_byte(b);
    }
    return 1;
  }
  std::int16_t com_get_byte(std::int16_t ticks) override {
    check_cutoff();
    const loop::micros deadline = world_.now_us() + loop::micros(ticks) * tick_us;
    if (arrivals_.empty() && connected_ && !cut_off_ && peer_.dry) peer_.dry(*this);
    if (!arrivals_.empty() && arrivals_.front().at_us <= deadline) {
      const Arrival a = arrivals_.front();
      arrivals_.pop_front();
      if (a.at_us > world_.now_us()) world_.sleep_for(a.at_us - world_.now_us());
      return a.byte;
    }
    if (deadline > world_.now_us()) world_.sleep_for(deadline - world_.now_us());
    return -1;
  }
  void com_set_dtr(std::int16_t on) override {
    base_.com_set_dtr(on);
    if (on == 0 && connected_) end_call();
  }
  void delay_ticks(std::int16_t ticks) override {
    check_cutoff();
    base_.delay_ticks(ticks);
  }

 private:
  Platform& inner() override { return base_; }
  struct Arrival {
    loop::micros at_us;
    std::uint8_t byte;
  };

  void queue(const std::string& bytes, std::int64_t delay_ticks) {
    loop::micros at = world_.now_us() + loop::micros(delay_ticks) * tick_us;
    if (!arrivals_.empty() && arrivals_.back().at_us + byte_us > at) {
      at = arrivals_.back().at_us + byte_us;
    }
    for (const char c : bytes) {
      arrivals_.push_back({at, std::uint8_t(c)});
      at += byte_us;
    }
  }

  void end_call() {
    connected_ = false;
    arrivals_.clear();
    queue("\r\nNO CARRIER\r\n", 1);
  }

  void check_cutoff() {
    if (cut_off_ || cutoff_tick_ < 0 || base_.now_ticks() < cutoff_tick_) return;
    cut_off_ = true;
    if (connected_) end_call();
  }

  // The modem in command mode: AT lines are answered, anything else ignored.
  void command_byte(std::uint8_t b) {
    if (b != '\r') {
      if (command_.size() < 60) command_.push_back(char(std::toupper(b)));
      return;
    }
    std::string line;
    line.swap(command_);
    const std::size_t at = line.find("AT");
    if (at == std::string::npos) return;
    const std::string body = line.substr(at + 2);
    const bool answer = body == "A" || body == "DPR";
    const bool dial = !body.empty() && body[0] == 'D' && !answer;
    if ((answer || dial) && !cut_off_) {
      queue("\r\nCONNECT 9600\r\n", 30);
      connected_ = true;
      if (peer_.connected) peer_.connected(*this);
      return;
    }
    if (answer || dial) {
      queue("\r\nNO CARRIER\r\n", 30);
      return;
    }
    queue("\r\nOK\r\n", 1);
  }

  loop::VirtualWorld& world_;
  TestPlatform base_;
  Peer peer_;
  std::deque<Arrival> arrivals_;
  std::string command_;
  std::string data_sent_;
  bool connected_ = false;
  std::int64_t cutoff_tick_ = -1;
  bool cut_off_ = false;
};

// --- The station and its surroundings ----------------------------------------

using Tree = std::map<std::string, std::string>;

Tree snapshot(const std::string& root) {
  Tree tree;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    const std::string rel = fs::relative(entry.path(), root).generic_string();
    if (entry.is_directory()) {
      tree[rel + "/"] = "";
      continue;
    }
    std::ifstream in(entry.path(), std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    tree[rel] = bytes.str();
  }
  return tree;
}

std::string describe_changes(const Tree& before, const Tree& after) {
  std::string out;
  for (const auto& [name, bytes] : after) {
    const auto it = before.find(name);
    if (it == before.end()) {
      out += "new " + name + "\n";
    } else if (it->second != bytes) {
      out += "changed " + name + "\n";
    }
  }
  for (const auto& [name, bytes] : before) {
    if (after.find(name) == after.end()) out += "gone " + name + "\n";
  }
  return out;
}

// Every line the answering side's service may send on its own.
const char* const refusals[] = {
    "err:err:err\r\n# ",
    "noa:noa:noa:\r\n# ",
    "fnf:fnf:fnf\r\n# ",
    "ncp:ncp:ncp\r\n# ",
};
const std::string prompt = "\r\n: ";
const std::string upload_ready = "\r\nrdy:rdy.\r\n! ";
const std::string download_ready = "rdy:rdy:rdy\r\n# ";

std::string request_line(const std::string& text) {
  return text + "|" + std::to_string(Engine::block_check(text.data(), std::uint16_t(text.size()))) +
         "\r";
}

struct Hostile {
  explicit Hostile(Variant variant = Variant::windowed)
      : line(world), engine(line, variant), root(line.base().root()) {
    SetupInfo& info = engine.setup_info;
    info.port_number = 1;
    info.bit_rate = 9600;
    std::strcpy(info.init_command, "AT X4 S0=0\r");
    std::strcpy(info.dial_prefix, "T");
    std::strcpy(info.answer_command, "ATA\r");
    for (auto& command : info.profile_command) std::strcpy(command, "&C1");
    info.ring_count = 1;
    engine.com_port_opened();
    EXPECT_EQ(engine.set_base_dir("ST\\"), 0);

    fs::create_directories(root + "/ST/mailbox/sub");
    write("ST/user", "* callers\nguest   \n");
    write("ST/mailbox/report", message_file({.number = "1", .content = std::string(300, 'r')}));
    write("ST/mailbox/plain", "not a message file");
    write("ST/mailbox/sub/deep", message_file({.number = "2"}));
    // Message files the service must never hand out: beside the mailbox and
    // outside the station.
    write("ST/secret", message_file({.number = "3", .content = "secret"}));
    write("outside", message_file({.number = "4", .content = "outside"}));
    before = snapshot(root);
  }

  void write(const std::string& name, const std::string& bytes) const {
    std::ofstream(root + "/" + name, std::ios::binary) << bytes;
  }

  // The files a case may change: the counter, the send log, and the queued
  // file; incoming files and the mailbox log are checked by the case.
  std::string unexpected_changes(const std::vector<std::string>& allowed) const {
    Tree after = snapshot(root);
    Tree was = before;
    for (const auto& name : allowed) {
      after.erase(name);
      was.erase(name);
    }
    return describe_changes(was, after);
  }

  loop::VirtualWorld world{loop::VirtualWorld::Options{1}};
  HostileLine line;
  Engine engine;
  std::string root;
  Tree before;
};

// Bounds of virtual time, in ticks, generous for everything a station does
// with a peer that keeps to no rule.
constexpr std::int64_t answer_bound_ticks = 18 * 60 * 20;
constexpr std::int64_t originate_bound_ticks = 18 * 60 * 20;

// What the answering side sent while the call was up is prompts, then at
// most one service line and, after a ready line, only protocol bytes.
std::string check_answering_replies(const std::string& sent, bool download_may_be_ready) {
  std::size_t at = 0;
  int prompts = 0;
  while (sent.compare(at, prompt.size(), prompt) == 0) {
    at += prompt.size();
    ++prompts;
  }
  if (prompts == 0 && !sent.empty()) return "no prompt first";
  const std::string rest = sent.substr(at);
  if (rest.empty()) return "";
  for (const char* refusal : refusals) {
    if (rest == refusal) return "";
  }
  // After the upload line only the receiver speaks: sync, ACK, NAK and CAN
  // sequences, whose number bytes may be anything.
  if (rest.compare(0, upload_ready.size(), upload_ready) == 0) return "";
  if (download_may_be_ready && rest.compare(0, download_ready.size(), download_ready) == 0) {
    return "";
  }
  return "unknown reply: " + rest.substr(0, 60);
}

struct AnswerOutcome {
  std::int64_t ticks = 0;
  std::string problems;
};

// Runs one answered call against `peer` and holds it to the promises.
AnswerOutcome answer_against(Hostile& h, Peer peer, bool download_may_be_ready = false) {
  AnswerOutcome out;
  h.line.set_peer(std::move(peer));
  h.line.set_cutoff_tick(h.line.now_ticks() + answer_bound_ticks);
  h.line.ring();
  const std::int64_t start = h.line.now_ticks();
  h.engine.answer_call();
  out.ticks = h.line.now_ticks() - start;
  std::string& p = out.problems;
  if (h.line.cut_off()) p += "still busy with the peer after the bound\n";
  if (h.line.connected()) p += "call left up\n";
  if (h.line.base().host_files().open_count() != 0) p += "file left open\n";
  const std::string replies = check_answering_replies(h.line.data_sent(), download_may_be_ready);
  if (!replies.empty()) p += "replies: " + replies + "\n";
  std::vector<std::string> allowed = {"ST/CNTI"};
  // A download may be logged only when it was really served.
  if (!download_may_be_ready) {
    const std::string changes = h.unexpected_changes(allowed);
    if (!changes.empty()) p += "files:\n" + changes;
  } else {
    allowed.push_back("ST/mailbox.log");
    const std::string changes = h.unexpected_changes(allowed);
    if (!changes.empty()) p += "files:\n" + changes;
  }
  return out;
}

// A caller that answers each prompt with the next of its lines and then
// stays silent (or, with `again`, repeats its last line).
Peer caller_saying(std::vector<std::string> lines, bool again = false) {
  auto heard = std::make_shared<std::string>();
  auto next = std::make_shared<std::size_t>(0);
  Peer peer;
  peer.heard = [=](HostileLine& line, std::uint8_t b) {
    heard->push_back(char(b));
    if (heard->size() < prompt.size() ||
        heard->compare(heard->size() - prompt.size(), prompt.size(), prompt) != 0) {
      return;
    }
    if (*next < lines.size()) {
      line.peer_send(lines[(*next)++], 5);
    } else if (again && !lines.empty()) {
      line.peer_send(lines.back(), 5);
    }
  };
  return peer;
}

// --- The command service -------------------------------------------------------

struct CommandCase {
  const char* name;
  std::string line;
};

std::vector<CommandCase> nasty_command_lines() {
  const std::string user = "guest   ";
  std::vector<CommandCase> cases = {
      {"empty line", "\r"},
      {"nothing but CR LF", "\r\n\r\n\r\n"},
      {"bar only", "dnl |\r"},
      {"no bar", "dnl guest   report\r"},
      {"bar first", "|dnl guest   report\r"},
      {"two bars", "dnl guest   report||1\r"},
      {"check not a number", "dnl guest   report|abc\r"},
      {"check empty", "dnl guest   report|\r"},
      {"check negative", "dnl guest   report|-1\r"},
      {"check huge", "dnl guest   report|99999999999999999999999999999999999\r"},
      {"check with blanks and sign", "dnl guest   report|  +-12\r"},
      {"NUL before the bar", std::string("dnl guest   rep\0ort|1\r", 22)},
      {"NUL in the user", request_line(std::string("dnl gu\0st   report", 18))},
      {"NUL right after dnl", std::string("dnl\0guest   report|5\r", 22)},
      {"only dnl", "dnl\r"},
      {"dnl and bar at once", request_line("dnl")},
      {"user cut short", request_line("dnl gue")},
      {"user missing", request_line("dnl ")},
      {"unknown user", request_line("dnl nobody  report")},
      {"comment line as user", request_line("dnl * callerreport")},
      {"user in the wrong place", request_line("dnl  guest  report")},
      {"no name", request_line("dnl " + user)},
      {"dot dot", request_line("dnl " + user + "..\\secret")},
      {"dot dot below", request_line("dnl " + user + "sub\\..\\..\\secret")},
      {"dot dot twice", request_line("dnl " + user + "..\\..\\outside")},
      {"dot dot with slashes", request_line("dnl " + user + "../secret")},
      {"backslash first", request_line("dnl " + user + "\\st\\secret")},
      {"slash first", request_line("dnl " + user + "/st/secret")},
      {"drive", request_line("dnl " + user + "c:secret")},
      {"drive and root", request_line("dnl " + user + "c:\\st\\secret")},
      {"colon inside", request_line("dnl " + user + "sub:deep")},
      {"dot", request_line("dnl " + user + ".")},
      {"directory", request_line("dnl " + user + "sub")},
      {"directory with separator", request_line("dnl " + user + "sub\\")},
      {"not a message file", request_line("dnl " + user + "plain")},
      {"long name", request_line("dnl " + user + std::string(300, 'a'))},
      {"long path", request_line("dnl " + user + "sub\\" + std::string(140, 'b'))},
      {"many separators", request_line("dnl " + user + std::string(200, '\\'))},
      {"blanks as a name", request_line("dnl " + user + "        ")},
      {"high bytes", request_line("dnl " + user + "\xe9\xff\x80\x81")},
      {"control bytes", request_line("dnl " + user + "\x01\x02\x1b\x7f")},
      {"line of 399 bytes", "dnl " + std::string(395, 'x')},
      {"line of 2000 bytes", "dnl " + std::string(1996, '|')},
      {"upl at the end of 399 bytes", std::string(396, 'z') + "upl"},
      {"dnl after 2000 bytes", std::string(2000, 'z') + request_line("dnl " + user + "plain")},
      {"only NULs", std::string(300, '\0')},
      {"binary", std::string("\x00\xff\x01\x18\x17\x15\x06\x04W\x01\x1f\xe0", 12)},
  };
  return cases;
}

// Malformed command lines, once each, for both programs: the reply is one of
// the refusals (or nothing), nothing leaves the mailbox, nothing is written.
TEST(HostileCaller, NastyCommandLinesAreRefused) {
  for (const Variant variant : {Variant::windowed, Variant::resident}) {
    for (const CommandCase& c : nasty_command_lines()) {
      SCOPED_TRACE(std::string(c.name) +
                   (variant == Variant::windowed ? " (windowed)" : " (resident)"));
      Hostile h(variant);
      const AnswerOutcome out = answer_against(h, caller_saying({c.line}));
      EXPECT_EQ(out.problems, "") << h.line.base().console();
      EXPECT_EQ(h.line.data_sent().find(download_ready), std::string::npos);
      EXPECT_FALSE(fs::exists(h.root + "/ST/mailbox.log"));
    }
  }
}

// Requests that pass every check are served, and only those: the decoys
// beside the mailbox and outside the station carry the message magic too, so
// they would be served if a name could reach them. The windowed program reads
// the check value modulo 65536, the resident one takes a larger number as 0.
TEST(HostileCaller, OnlyGoodRequestsForMailboxFilesAreServed) {
  const std::string text = "dnl guest   report";
  const unsigned check = Engine::block_check(text.data(), std::uint16_t(text.size()));
  struct Case {
    std::string line;
    Variant variant;
    bool served;
  };
  const Case cases[] = {
      {request_line("dnl guest   sub\\deep"), Variant::windowed, true},
      {request_line("dnl GUEST   sub/deep"), Variant::resident, true},
      {text + "|" + std::to_string(65536 + check) + "\r", Variant::windowed, true},
      {text + "|" + std::to_string(65536 + check) + "\r", Variant::resident, false},
      {text + "| \t" + std::to_string(check) + "\r", Variant::windowed, true},
      {text + "| \t" + std::to_string(check) + "\r", Variant::resident, false},
      {request_line("dnl guest   secret"), Variant::windowed, false},
      {request_line("dnl guest   ..\\secret"), Variant::windowed, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    Hostile h(c.variant);
    const AnswerOutcome out = answer_against(h, caller_saying({c.line}), c.served);
    EXPECT_EQ(out.problems, "");
    EXPECT_EQ(h.line.data_sent().find(download_ready) != std::string::npos, c.served)
        << h.line.data_sent();
  }
}

// Seeded random command lines: random bytes, random text with the command
// words spliced in, and mutations of a valid request.
TEST(HostileCaller, RandomCommandLines) {
  const std::uint64_t seed = loop::test_seed(71);
  std::mt19937_64 rng(seed);
  const std::string valid = request_line("dnl guest   report");
  const char* const words[] = {"dnl", "upl", "|", "..", "\\", ":", "\r", "guest   ", "\0"};
  for (int i = 0; i < 60; ++i) {
    std::string line;
    const int kind = int(rng() % 3);
    if (kind == 0) {
      const std::size_t n = rng() % 700;
      for (std::size_t k = 0; k < n; ++k) line.push_back(char(rng()));
    } else if (kind == 1) {
      const std::size_t n = rng() % 40;
      for (std::size_t k = 0; k < n; ++k) {
        if (rng() % 3 == 0) {
          const char* w = words[rng() % std::size(words)];
          line += w[0] == '\0' ? std::string(1, '\0') : std::string(w);
        } else {
          line.push_back(char(' ' + rng() % 95));
        }
      }
    } else {
      line = valid;
      const int edits = 1 + int(rng() % 4);
      for (int k = 0; k < edits; ++k) {
        const std::size_t at = rng() % line.size();
        switch (rng() % 3) {
          case 0:
            line[at] = char(rng());
            break;
          case 1:
            line.insert(at, 1, char(rng()));
            break;
          default:
            line.erase(at, 1);
            break;
        }
      }
    }
    // A line whose text before the bar still names the served file may be
    // served (when what follows the bar still reads as its check value);
    // everything else is refused.
    const std::size_t dnl = line.find("dnl");
    const std::size_t bar = dnl == std::string::npos ? dnl : line.find('|', dnl);
    const bool may_be_served = bar != std::string::npos && line.find("upl") == std::string::npos &&
                               line.compare(dnl, bar - dnl, "dnl guest   report") == 0;
    Hostile h;
    const AnswerOutcome out = answer_against(h, caller_saying({line}), may_be_served);
    ASSERT_EQ(out.problems, "") << "seed " << seed << " case " << i << "\n"
                                << h.line.base().console();
    if (!may_be_served) {
      ASSERT_FALSE(fs::exists(h.root + "/ST/mailbox.log")) << "seed " << seed;
    }
  }
}

// A caller that never stops sending long lines without a command, and one
// that talks without pause from the connect on: the station hangs up in
// bounded time all the same.
TEST(HostileCaller, EndlessTalkIsHungUpOn) {
  struct Case {
    const char* name;
    std::function<Peer()> peer;
  };
  const Case cases[] = {
      {"long lines at every prompt", [] { return caller_saying({std::string(60, 'x')}, true); }},
      {"long binary lines at every prompt",
       [] { return caller_saying({std::string(100, '\x01')}, true); }},
      {"talker",
       [] {
         Peer p;
         p.dry = [](HostileLine& line) { line.peer_send(std::string(64, 'q')); };
         return p;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Hostile h;
    const AnswerOutcome out = answer_against(h, c.peer());
    EXPECT_EQ(out.problems, "") << out.ticks;
  }
}

// --- The block protocol ---------------------------------------------------------

std::string frame(int number, int complement, const std::string& data, bool good_check = true) {
  std::string record = data;
  record.resize(128, '\0');
  std::uint16_t check = Engine::block_check(record.data(), 128);
  if (!good_check) check = std::uint16_t(check ^ 0x1234);
  std::string f;
  f.push_back('\x01');
  f.push_back(char(number));
  f.push_back(char(complement));
  f += record;
  f.push_back(char(check & 0xFF));
  f.push_back(char(check >> 8));
  return f;
}

std::string control(int code, int number) {
  return std::string{char(code), char(number), char(255 - number)};
}

// The station's transfer bytes as the peer hears them: frames (SOH, number,
// complement, 128 data bytes, check) and ETB sequences. Only meaningful while
// the station sends.
struct FrameWatcher {
  std::function<void(HostileLine&, int number)> on_frame;
  std::function<void(HostileLine&, int number)> on_etb;
  std::string pending;

  void heard(HostileLine& line, std::uint8_t b) {
    if (pending.empty() && b != 1 && b != 23) return;
    pending.push_back(char(b));
    if (pending[0] == 1 && pending.size() == 133) {
      const int number = std::uint8_t(pending[1]);
      pending.clear();
      if (on_frame) on_frame(line, number);
    } else if (pending[0] == 23 && pending.size() == 3) {
      const int number = std::uint8_t(pending[1]);
      pending.clear();
      if (on_etb) on_etb(line, number);
    }
  }
};

// What a hostile peer does once the transfer is to begin: `start` when the
// station is ready (its 'W' as receiver, the ready line as sender), then the
// watcher and the talker.
struct TransferBehaviour {
  const char* name;
  std::function<void(HostileLine&)> start;
  std::function<void(HostileLine&, int)> on_frame;
  std::function<void(HostileLine&, int)> on_etb;
  std::function<void(HostileLine&)> talk;  // called whenever the peer's output ran dry
};

// A peer that, once `trigger` has been heard, plays `b`; before that it
// answers prompts with `command` (the answering side), or the station's
// command with `reply` (the originating side).
Peer transfer_peer(const std::string& trigger, const TransferBehaviour& b,
                   std::function<void(HostileLine&, const std::string& heard)> before) {
  struct State {
    std::string heard;
    bool started = false;
    FrameWatcher watcher;
  };
  auto state = std::make_shared<State>();
  state->watcher.on_frame = b.on_frame;
  state->watcher.on_etb = b.on_etb;
  Peer peer;
  peer.heard = [=](HostileLine& line, std::uint8_t byte) {
    if (state->started) {
      state->watcher.heard(line, byte);
      return;
    }
    state->heard.push_back(char(byte));
    if (state->heard.size() >= trigger.size() &&
        state->heard.compare(state->heard.size() - trigger.size(), trigger.size(), trigger) == 0) {
      state->started = true;
      if (b.start) b.start(line);
      return;
    }
    before(line, state->heard);
  };
  peer.dry = [=](HostileLine& line) {
    if (state->started && b.talk) b.talk(line);
  };
  return peer;
}

bool ends_with(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// Behaviours against a station that receives.
std::vector<TransferBehaviour> against_a_receiver(std::uint64_t seed) {
  auto rng = std::make_shared<std::mt19937_64>(seed);
  return {
      {"random bytes without end", nullptr, nullptr, nullptr,
       [rng](HostileLine& line) {
         std::string bytes(64, '\0');
         for (char& c : bytes) c = char((*rng)());
         line.peer_send(bytes);
       }},
      {"good frames with absurd numbers", nullptr, nullptr, nullptr,
       [](HostileLine& line) { line.peer_send(frame(200, 55, "x") + frame(40, 215, "y")); }},
      {"good checks, numbers that disagree with their complement", nullptr, nullptr, nullptr,
       [](HostileLine& line) { line.peer_send(frame(0, 0, "x")); }},
      {"bad checks without end", nullptr, nullptr, nullptr,
       [](HostileLine& line) { line.peer_send(frame(0, 255, "x", false)); }},
      {"ETB storm with wrong numbers", nullptr, nullptr, nullptr,
       [](HostileLine& line) { line.peer_send(control(23, 9) + control(23, 200)); }},
      {"ETB storm with broken numbers", nullptr, nullptr, nullptr,
       [](HostileLine& line) { line.peer_send(std::string("\x17\x00\x00", 3)); }},
      {"CAN bytes", nullptr, nullptr, nullptr,
       [](HostileLine& line) { line.peer_send(std::string(32, '\x18')); }},
      {"SOH bytes", nullptr, nullptr, nullptr,
       [](HostileLine& line) { line.peer_send(std::string(32, '\x01')); }},
      {"half a frame, then silence",
       [](HostileLine& line) { line.peer_send(frame(0, 255, "x").substr(0, 70)); }, nullptr,
       nullptr, nullptr},
      {"one good frame, then NUL bytes",
       [](HostileLine& line) { line.peer_send(frame(0, 255, "x")); }, nullptr, nullptr,
       [](HostileLine& line) { line.peer_send(std::string(64, '\0')); }},
      {"hangs up at once", [](HostileLine& line) { line.peer_hang_up(); }, nullptr, nullptr,
       nullptr},
      {"hangs up after a frame",
       [](HostileLine& line) {
         line.peer_send(frame(0, 255, "x"));
         line.peer_hang_up();
       },
       nullptr, nullptr, nullptr},
  };
}

// Behaviours against a station that sends (with window 32, as a 9600 bit/s
// connect gives).
std::vector<TransferBehaviour> against_a_sender(std::uint64_t seed, bool going_back = false) {
  auto rng = std::make_shared<std::mt19937_64>(seed);
  // The sender drains the line before it waits for 'W': a 'W' that comes
  // after the drain is seen.
  const auto w = [](HostileLine& line) { line.peer_send("W", 40); };
  // Receivers that keep sending the sender back to blocks it has already
  // sent (see GoingBackWithoutEnd below).
  if (going_back) {
    return {
        {"NAK for an earlier block at every window end", w,
         [](HostileLine& line, int number) {
           if (number % 32 == 31) line.peer_send(std::string("\x15\x15\x01\xfe", 4));
         },
         nullptr, nullptr},
        {"NAK for block 0 at every ETB", w, nullptr,
         [](HostileLine& line, int) { line.peer_send(std::string("\x15\x15\x00\xff", 4)); },
         nullptr},
    };
  }
  return {
      {"never synchronises, talks without end", nullptr, nullptr, nullptr,
       [](HostileLine& line) { line.peer_send("no sync here, only talk. "); }},
      {"random bytes without a W", nullptr, nullptr, nullptr,
       [rng](HostileLine& line) {
         std::string bytes(64, '\0');
         for (char& c : bytes) {
           do c = char((*rng)());
           while (c == 'W');
         }
         line.peer_send(bytes);
       }},
      {"random bytes after W", w, nullptr, nullptr,
       [rng](HostileLine& line) {
         std::string bytes(64, '\0');
         for (char& c : bytes) c = char((*rng)());
         line.peer_send(bytes);
       }},
      {"NAK storm", w, nullptr, nullptr,
       [](HostileLine& line) { line.peer_send(std::string("\x15\x15\x00\xff", 4)); }},
      {"NAK for a block far ahead", w,
       [](HostileLine& line, int) { line.peer_send(std::string("\x15\x15\x1e\xe1", 4)); }, nullptr,
       nullptr},
      {"wrong ACKs", w,
       [](HostileLine& line, int number) { line.peer_send(control(6, (number + 5) % 256)); },
       [](HostileLine& line, int number) { line.peer_send(control(6, (number + 5) % 256)); },
       nullptr},
      {"ETB answered with broken ACKs", w,
       [](HostileLine& line, int number) {
         if (number % 32 == 31) line.peer_send(control(6, number));
       },
       [](HostileLine& line, int) { line.peer_send(std::string("\x06\x00\x00", 3)); }, nullptr},
      {"CAN bytes after W", w, nullptr, nullptr,
       [](HostileLine& line) { line.peer_send(std::string(32, '\x18')); }},
      {"ETB storm after W", w, nullptr, nullptr,
       [](HostileLine& line) { line.peer_send(control(23, 0)); }},
      {"hangs up after W",
       [](HostileLine& line) {
         line.peer_send("W", 40);
         line.peer_hang_up();
       },
       nullptr, nullptr, nullptr},
      {"hangs up at the first window end", w,
       [](HostileLine& line, int number) {
         if (number % 32 == 31) line.peer_hang_up();
       },
       nullptr, nullptr},
  };
}

// The answering side receives an upload from a hostile caller, and serves a
// download to one: it ends the transfer in bounded time and keeps no file.
TEST(HostileCaller, GarbageDuringTheBlockProtocol) {
  const std::uint64_t seed = loop::test_seed(72);
  for (const TransferBehaviour& b : against_a_receiver(seed)) {
    SCOPED_TRACE(std::string("upload: ") + b.name + ", seed " + std::to_string(seed));
    Hostile h;
    const AnswerOutcome out = answer_against(
        h, transfer_peer(upload_ready + "W", b, [](HostileLine& line, const std::string& heard) {
          if (ends_with(heard, prompt)) {
            line.peer_send("upl:upl\r", 5);
          }
        }));
    EXPECT_EQ(out.problems, "") << out.ticks << "\n" << h.line.base().console().substr(0, 3000);
  }
  for (const TransferBehaviour& b : against_a_sender(seed)) {
    SCOPED_TRACE(std::string("download: ") + b.name + ", seed " + std::to_string(seed));
    Hostile h;
    const std::string request = request_line("dnl guest   report");
    const AnswerOutcome out =
        answer_against(h,
                       transfer_peer(download_ready, b,
                                     [request](HostileLine& line, const std::string& heard) {
                                       if (ends_with(heard, prompt)) line.peer_send(request, 5);
                                     }),
                       /*download_may_be_ready=*/true);
    EXPECT_EQ(out.problems, "") << out.ticks << "\n" << h.line.base().console().substr(0, 3000);
    EXPECT_FALSE(fs::exists(h.root + "/ST/mailbox.log"));
  }
}

// --- The originating side ---------------------------------------------------------

struct OriginateOutcome {
  std::int64_t ticks = 0;
  std::string problems;
};

// Queues `message` as ST/O1 and runs a full scan against `peer`: the file
// stays queued with one attempt spent and nothing else changes but the send
// log and the counter.
OriginateOutcome originate_against(Hostile& h, const std::string& message, Peer peer) {
  h.write("ST/O1", message);
  h.before = snapshot(h.root);
  h.line.set_peer(std::move(peer));
  h.line.set_cutoff_tick(h.line.now_ticks() + originate_bound_ticks);
  OriginateOutcome out;
  const std::int64_t start = h.line.now_ticks();
  h.engine.scan_queue(0);
  out.ticks = h.line.now_ticks() - start;
  std::string& p = out.problems;
  if (h.line.cut_off()) p += "still busy with the peer after the bound\n";
  if (h.line.connected()) p += "call left up\n";
  if (h.line.base().host_files().open_count() != 0) p += "file left open\n";
  if (!fs::exists(h.root + "/ST/O1")) {
    p += "queued file deleted\n";
  } else {
    std::string expected = message;
    const std::uint8_t state = std::uint8_t(message[MessageHeader::attempt_state_offset]);
    expected[MessageHeader::attempt_state_offset] =
        char(((state & MessageHeader::attempts_mask) - 1) | MessageHeader::tried_flag);
    std::ifstream in(h.root + "/ST/O1", std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    if (bytes.str() != expected) p += "queued file not kept with one attempt spent\n";
  }
  const std::string changes = h.unexpected_changes({"ST/O1", "ST/send.log", "ST/CNTI"});
  if (!changes.empty()) p += "files:\n" + changes;
  return out;
}

std::string queued_upload() {
  return message_file({.number = "5551234",
                       .attempt_state = 3,
                       .log_label = "hostile",
                       .content = std::string(5000, 'u')});
}

std::string queued_download() {
  return message_file({.number = "5551234",
                       .attempt_state = 3,
                       .download = true,
                       .request_user = "guest",
                       .request_name = "report"});
}

// The answering station's part before the transfer, played by a hostile
// peer: its prompt when the call is up, then `reply` to the station's command
// line.
Peer answering_peer(const std::string& greeting, const std::string& command,
                    const std::string& reply, std::function<void(HostileLine&)> talk = nullptr) {
  auto heard = std::make_shared<std::string>();
  Peer peer;
  peer.connected = [=](HostileLine& line) {
    if (!greeting.empty()) line.peer_send(greeting, 20);
  };
  peer.heard = [=](HostileLine& line, std::uint8_t b) {
    heard->push_back(char(b));
    if (ends_with(*heard, command)) {
      if (reply == "hang up") {
        line.peer_hang_up();
      } else {
        line.peer_send(reply, 3);
      }
    }
  };
  peer.dry = [=](HostileLine& line) {
    if (talk) talk(line);
  };
  return peer;
}

// The offer and the request answered with garbage, endless talk or a hangup
// at every step: the queued file stays with one attempt spent.
TEST(HostileAnswerer, OfferAndRequestAnsweredBadly) {
  const std::uint64_t seed = loop::test_seed(73);
  std::mt19937_64 rng(seed);
  std::string noise(300, '\0');
  for (char& c : noise) c = char(rng());
  const auto talker = [](HostileLine& line) { line.peer_send("blah blah rdy blah "); };
  struct Case {
    const char* name;
    bool download;
    std::function<Peer()> peer;
  };
  const Case cases[] = {
      {"upload: silence", false, [] { return answering_peer("", "upl:upl\r", ""); }},
      {"upload: noise for a prompt and a reply", false,
       [&] { return answering_peer(noise, "upl:upl\r", noise); }},
      {"upload: reply without rdy", false,
       [] { return answering_peer(prompt, "upl:upl\r", "ok ok ok\r\n"); }},
      {"upload: hangs up at the connect", false,
       [] {
         Peer p;
         p.connected = [](HostileLine& line) { line.peer_hang_up(); };
         return p;
       }},
      {"upload: hangs up at the offer", false,
       [] { return answering_peer(prompt, "upl:upl\r", "hang up"); }},
      {"upload: never stops talking", false,
       [&] { return answering_peer("", "upl:upl\r", "", talker); }},
      {"download: silence", true, [] { return answering_peer("", "\r", ""); }},
      {"download: noise", true, [&] { return answering_peer(noise, "\r", noise); }},
      {"download: reply of NUL bytes", true,
       [] { return answering_peer(prompt, "\r", std::string(100, '\0')); }},
      {"download: refusal words run together", true,
       [] { return answering_peer(prompt, "\r", "errfnfnoancp\r\n"); }},
      {"download: hangs up at the request", true,
       [] { return answering_peer(prompt, "\r", "hang up"); }},
      {"download: never stops talking", true, [&] { return answering_peer("", "\r", "", talker); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + ", seed " + std::to_string(seed));
    Hostile h;
    const OriginateOutcome out =
        originate_against(h, c.download ? queued_download() : queued_upload(), c.peer());
    EXPECT_EQ(out.problems, "") << out.ticks << "\n" << h.line.base().console().substr(0, 3000);
  }
}

// After the peer said "rdy", garbage in the block protocol in both roles: the
// upload's sender and the download's receiver give up in bounded time, the
// queued file stays with one attempt spent, no incoming file is kept.
TEST(HostileAnswerer, GarbageDuringTheBlockProtocol) {
  const std::uint64_t seed = loop::test_seed(74);
  const auto greet = [](Peer peer) {
    peer.connected = [](HostileLine& line) { line.peer_send(prompt, 20); };
    return peer;
  };
  for (TransferBehaviour b : against_a_sender(seed)) {
    SCOPED_TRACE(std::string("upload: ") + b.name + ", seed " + std::to_string(seed));
    // The ready line answers the offer; the behaviour starts right behind it.
    b.start = [start = b.start](HostileLine& line) {
      line.peer_send(upload_ready, 3);
      if (start) start(line);
    };
    Hostile h;
    const OriginateOutcome out = originate_against(
        h, queued_upload(),
        greet(transfer_peer("upl:upl\r", b, [](HostileLine&, const std::string&) {})));
    EXPECT_EQ(out.problems, "") << out.ticks << "\n" << h.line.base().console().substr(0, 3000);
  }
  for (const TransferBehaviour& b : against_a_receiver(seed)) {
    SCOPED_TRACE(std::string("download: ") + b.name + ", seed " + std::to_string(seed));
    Hostile h;
    const OriginateOutcome out = originate_against(
        h, queued_download(),
        greet(transfer_peer("W", b, [](HostileLine& line, const std::string& heard) {
          if (ends_with(heard, "\r")) line.peer_send(download_ready, 3);
        })));
    EXPECT_EQ(out.problems, "") << out.ticks << "\n" << h.line.base().console().substr(0, 3000);
  }
}

// A receiver that answers every window end with a NAK for an earlier block,
// or every ETB with a NAK for block 0, sends the sender back again and again;
// every frame accepted again on the way clears the error count, so only the
// sender's limit on going back without getting further ends it.
TEST(HostilePeer, GoingBackWithoutEnd) {
  for (const TransferBehaviour& b : against_a_sender(1, true)) {
    SCOPED_TRACE(b.name);
    Hostile h;
    const std::string request = request_line("dnl guest   report");
    const AnswerOutcome out =
        answer_against(h,
                       transfer_peer(download_ready, b,
                                     [request](HostileLine& line, const std::string& heard) {
                                       if (ends_with(heard, prompt)) line.peer_send(request, 5);
                                     }),
                       /*download_may_be_ready=*/true);
    EXPECT_EQ(out.problems, "") << out.ticks;
    TransferBehaviour upload = b;
    upload.start = [start = b.start](HostileLine& line) {
      line.peer_send(upload_ready, 3);
      if (start) start(line);
    };
    Hostile o;
    Peer peer = transfer_peer("upl:upl\r", upload, [](HostileLine&, const std::string&) {});
    peer.connected = [](HostileLine& line) { line.peer_send(prompt, 20); };
    EXPECT_EQ(originate_against(o, queued_upload(), peer).problems, "");
  }
}

}  // namespace
}  // namespace qrv::engine::testing
