/*
 * Builds the zero-filled setup file a station reads, and runs whole stations as machines of a
 * virtual world while recording what they do. start() hands the station a configuration whose
 * callbacks push boxes, console pieces, work and notices into the rig's vectors, and the station
 * itself is made inside the spawned machine. That machine runs as the test lets the world run, so
 * setup files must be written before then. StationPair joins two such rigs through modems on one
 * exchange and leaves starting them to the test.
 */
#include "testing/station_rig.h"

#include <algorithm>

#include "engine/setup_info.h"

namespace qrv::win::testing {

std::string setup_file(const SetupSpec& fields) {
  using engine::SetupFile;
  std::string bytes(SetupFile::read_size, '\0');
  auto put = [&](std::size_t offset, std::size_t size, const std::string& text) {
    // The count replaced equals the count put in, so the file keeps its size and each field its
    // offset. Text longer than its field is cut, shorter text leaves zeros behind it: port 1
    // writes the one byte '1'.
    bytes.replace(offset, std::min(size, text.size()), text.substr(0, size));
  };
  put(SetupFile::port_offset, SetupFile::port_size, std::to_string(fields.port));
  put(SetupFile::rate_offset, SetupFile::rate_size, std::to_string(fields.rate));
  put(SetupFile::dial_prefix_offset, SetupFile::dial_prefix_size, fields.dial_prefix);
  put(SetupFile::init_offset, SetupFile::init_size, fields.init);
  put(SetupFile::windowed_options_offset, SetupFile::options_size, fields.options);
  put(SetupFile::answer_offset, SetupFile::answer_size, fields.answer);
  for (std::size_t i = 0; i < SetupFile::profile_count; ++i) {
    put(SetupFile::profile_offset + i * SetupFile::profile_size, SetupFile::profile_size,
        fields.profiles[i]);
  }
  return bytes;
}

StationRig::StationRig(loop::VirtualWorld& world, std::string name, Options options)
    : world_(world), name_(std::move(name)), options_(options) {}

StationRig::~StationRig() {
  // A station still running is closed first, so that no machine is left
  // parked inside it when it goes.
  if (machine_ >= 0 && !finished() && station_) close_and_finish();
}

void StationRig::start() {
  machine_ = world_.spawn(name_, [this] {
    StationConfig config;
    config.directory = dir_.path();
    config.com = options_.com;
    config.show_command = options_.show_command;
    config.desktop = options_.desktop;
    config.console_log_lines = options_.console_log_lines;
    config.presenter = std::make_unique<winapi::HeadlessPresenter>(
        [this](std::string_view s) {
          // A box can come up while the station is still being constructed, when station_ is null;
          // it is then recorded as open to input.
          const bool input = station_ == nullptr || station_->desktop().hardware_input_enabled();
          boxes.push_back({std::string(s), world_.now_us(), input});
        },
        [this](std::string_view s) {
          stream.push_back({std::string(s), world_.now_us()});
        });
    config.on_work = [this](Work w, std::uint16_t idle) {
      work.push_back({w, idle, world_.now_us()});
      if (options_.on_work) options_.on_work(w, idle);
    };
    config.on_notice = [this](const char* line) { notices.emplace_back(line); };
    station_ = std::make_unique<QrvwStation>(world_, std::move(config));
    exit_code = station_->run();
  });
}

void StationRig::close_and_finish(loop::micros limit_us) {
  const loop::micros until = world_.now_us() + limit_us;
  while (!finished() && world_.now_us() < until) {
    // Asked again on each pass, because the station may not have been made yet on the first one.
    if (station_) station_->request_close();
    world_.run_for(loop::s_to_us(5));
  }
  ASSERT_TRUE(finished()) << name_ << " did not end:\n" << world_.stuck_report();
}

std::string StationRig::console() const {
  std::string text;
  for (const Stream& s : stream) text += s.text;
  return text;
}

loop::micros StationRig::console_time_of(const std::string& text) const {
  std::string so_far;
  // The pieces are joined before the search, so a text split over two is found and gets the time
  // of the piece that completes it: "Con" at 10 and "nect" at 20 give 20 for "Connect".
  for (const Stream& s : stream) {
    so_far += s.text;
    if (so_far.find(text) != std::string::npos) return s.at_us;
  }
  return -1;
}

std::vector<WorkAt> work_of(const std::vector<WorkAt>& all, Work kind) {
  std::vector<WorkAt> out;
  for (const WorkAt& w : all) {
    if (w.work == kind) out.push_back(w);
  }
  return out;
}

namespace {

StationRig::Options on_modem(StationRig::Options options, int port, line::Endpoint& modem) {
  // Port 1 is slot 0; at() throws for a port outside 1 to 4.
  options.com.at(std::size_t(port - 1)) = &modem;
  return options;
}

}  // namespace

StationPair::StationPair(Options options)
    : world{loop::VirtualWorld::Options{options.seed}}, exchange_{world, world.rng().fork()} {
  modem::HayesModemOptions modem_options;
  modem_options.name = "modem 100";
  modem_a_ = std::make_unique<modem::HayesModem>(world, exchange_.add_line("100"), modem_options);
  modem_options.name = "modem 200";
  modem_b_ = std::make_unique<modem::HayesModem>(world, exchange_.add_line("200"), modem_options);
  a = std::make_unique<StationRig>(world, "station 100",
                                   on_modem(options.a, options.a_port, *modem_a_));
  b = std::make_unique<StationRig>(world, "station 200",
                                   on_modem(options.b, options.b_port, *modem_b_));
  a->dir().write("setup", setup_file(options.a_setup));
  b->dir().write("setup", setup_file(options.b_setup));
}

std::string StationPair::report() const {
  return "\nA:\n" + a->console() + "\nB:\n" + b->console() + "\nseed " +
         std::to_string(world.seed());
}

}  // namespace qrv::win::testing
