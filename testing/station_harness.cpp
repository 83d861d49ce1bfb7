/*
 * Each station is a stack built from the bottom up: a phone line of the exchange, a modem, a
 * LinePlatform, a ClockPlatform and the engine, every layer using the one below. A call then runs
 * each station as a machine of the one shared world, and two local variables in run_call order
 * them: answerers report ready before the caller works, and they stop polling when the work is
 * done. The remaining functions build the bytes of message files and of received files.
 */
#include "testing/station_harness.h"

#include <cstring>
#include <filesystem>

#include "engine/message_header.h"

namespace qrv::engine::testing {

namespace {

constexpr std::uint32_t port_rate = 9600;
// The answering scheduler looks for a byte from the modem every 3 seconds.
constexpr loop::micros poll_us = loop::s_to_us(3);

}  // namespace

StationNetwork::StationNetwork(std::uint64_t seed)
    : world(loop::VirtualWorld::Options{loop::test_seed(seed)}),
      exchange(std::make_unique<modem::VirtualExchange>(world, world.rng().fork())) {}

StationNetwork::~StationNetwork() {
  // Engines and platforms go before the modems they use, the modems before the
  // exchange that holds their lines.
  for (auto& s : stations) {
    s->engine.reset();
    s->platform.reset();
    s->line.reset();
    s->modem.reset();
  }
}

HarnessStation& StationNetwork::add_station(const std::string& number, Variant variant,
                                            modem::NumberBehaviour behaviour,
                                            loop::micros tick_us) {
  auto station = std::make_unique<HarnessStation>();
  station->number = number;
  // Adding half a tick rounds to the nearest whole tick instead of down. With a tick of 54,945
  // microseconds, 3,027,472 / 54,945 gives 55, where plain division of 3,000,000 would give 54.
  station->poll_ticks = std::int16_t((poll_us + tick_us / 2) / tick_us);
  modem::PhoneLine& line = exchange->add_line(number, behaviour);
  modem::HayesModemOptions options;
  options.port_rate = port_rate;
  options.name = "modem " + number;
  station->modem = std::make_unique<modem::HayesModem>(world, line, options);
  station->line = std::make_unique<LinePlatform>(world, *station->modem,
                                                 LinePlatformOptions{.tick_us = tick_us});
  station->platform = std::make_unique<ClockPlatform>(*station->line);
  station->engine = std::make_unique<Engine>(*station->platform, variant);

  // The rate given here is the same port_rate the modem was made with, so both ends of the port
  // agree.
  SetupInfo& info = station->engine->setup_info;
  info.port_number = 1;
  info.bit_rate = port_rate;
  std::strcpy(info.init_command, "AT X4 S0=0\r");
  std::strcpy(info.dial_prefix, "T");
  std::strcpy(info.answer_command, "ATA\r");
  std::strcpy(info.profile_command[0], "&C1");
  std::strcpy(info.profile_command[1], "&C1");
  std::strcpy(info.profile_command[2], "&C1");
  std::strcpy(info.profile_command[3], "&C1");
  info.ring_count = 1;
  station->engine->com_port_opened();

  // The vector holds pointers, so the reference returned here stays valid when later stations make
  // the vector grow.
  stations.push_back(std::move(station));
  return *stations.back();
}

loop::RunStatus StationNetwork::run_call(HarnessStation& caller,
                                         const std::function<void(Engine&)>& work,
                                         loop::micros limit_us) {
  bool work_done = false;
  int ready = 0;
  // The caller must be one of this network's stations. Otherwise nobody runs the work, work_done
  // stays false and the answerers poll until the limit. With a single station the count is 0 and
  // the work starts without waiting.
  const int answerers = int(stations.size()) - 1;
  for (auto& s : stations) {
    HarnessStation* station = s.get();
    if (station == &caller) {
      world.spawn("caller " + station->number, [&, station] {
        station->engine->modem_reset();
        // The peers finish their own start-up first, as stations that have
        // been running for a while have.
        while (ready < answerers) station->engine->delay_ticks(station->poll_ticks);
        work(*station->engine);
        work_done = true;
      });
    } else {
      world.spawn("answerer " + station->number, [&, station] {
        Engine& engine = *station->engine;
        engine.modem_reset();
        // Counted only after modem_reset has returned, so that the caller cannot dial a station
        // whose modem is still being set up.
        ++ready;
        while (!work_done) {
          // The byte's value is not looked at: whatever the modem sends, answer_call has to sort
          // out.
          if (engine.com_get_byte(0) >= 0) {
            engine.con_begin();
            engine.answer_call();
            engine.con_end();
          } else {
            engine.delay_ticks(station->poll_ticks);
          }
        }
      });
    }
  }
  // The limit counts from the present virtual time, so a later call on the same network gets its
  // full span.
  return world.run(world.now_us() + limit_us);
}

void HarnessStation::write_file(const std::string& name, const std::string& bytes) const {
  const std::size_t slash = name.rfind('/');
  if (slash != std::string::npos) {
    std::filesystem::create_directories(std::filesystem::path(line->root()) /
                                        name.substr(0, slash));
  }
  line->write_host_file(name, bytes);
}

std::string message_file(const MessageSpec& fields) {
  // The header starts as zeros, and header_size must reach past every field written below: replace
  // throws when an offset lies beyond the end of the string.
  std::string bytes(fields.header_size, '\0');
  bytes.replace(MessageHeader::magic_offset, MessageHeader::magic_size, MessageHeader::magic);
  std::uint8_t after[4];
  write_le32(after, fields.send_after);
  bytes.replace(MessageHeader::send_after_offset, 4, reinterpret_cast<const char*>(after), 4);
  std::string number = fields.number;
  // Cut or blank-filled to the exact field width, because a replacement of another length would
  // shift every byte after it.
  number.resize(MessageHeader::phone_number_size, ' ');
  bytes.replace(MessageHeader::phone_number_offset, MessageHeader::phone_number_size, number);
  bytes.replace(MessageHeader::message_kind_offset, MessageHeader::message_kind_size, "DATA  ");
  bytes[MessageHeader::attempt_state_offset] = char(fields.attempt_state);
  if (fields.download) {
    std::string user = fields.request_user;
    user.resize(MessageHeader::request_user_size, ' ');
    std::string name = fields.request_name;
    name.resize(MessageHeader::request_name_size, ' ');
    bytes.replace(MessageHeader::request_user_offset, MessageHeader::request_user_size, user);
    bytes.replace(MessageHeader::request_name_offset, MessageHeader::request_name_size, name);
    bytes[MessageHeader::download_flag_offset] = char(MessageHeader::download_request);
  }
  // Unlike the blank-padded fields, a short label replaces only its own length and leaves the rest
  // of the field zero.
  std::string label = fields.log_label.substr(0, MessageHeader::log_label_size);
  bytes.replace(MessageHeader::log_label_offset, label.size(), label);
  return bytes + fields.content;
}

std::string padded_to_records(const std::string& bytes) {
  std::string padded = bytes;
  // Rounds up to whole records: 300 bytes give 427 / 128 = 3 records, so 384 bytes. An exact
  // multiple gains nothing, and empty input stays empty.
  padded.resize((bytes.size() + 127) / 128 * 128, '\0');
  return padded;
}

}  // namespace qrv::engine::testing
