#include "testing/resident_rig.h"

#include <new>

#include "resident/activation.h"
#include "resident/header.h"

namespace qrv::testing {

namespace {

constexpr std::uint8_t find_first_function = 0x4E;
// A later start of QRVR (the removal) is a program this far above the
// installed one, as DOS loads a program above a resident one.
constexpr std::uint16_t program_spacing_paragraphs = 0x1400;
// The foreground's DOS calls.
constexpr loop::micros dos_call_min_us = 200'000;
constexpr loop::micros dos_call_max_us = 8'000'000;
constexpr int removal_attempts = 20;

bool is_queue_search(const std::string& pattern) {
  return pattern.size() >= 3 && pattern.compare(pattern.size() - 3, 3, "O*.") == 0;
}

}  // namespace

QrvrImage::QrvrImage(PcModel& model, engine::Platform* engine_platform)
    : data(new (std::align_val_t(16)) std::uint8_t[0x10000]()) {
  model.map_data_segment(data.get(), 0x10000);
  station = new (data.get() + station_offset) resident::ResidentStation(model, engine_platform);
  layout.code_paragraphs = code_paragraphs;
  layout.data_from = station_offset;
  layout.data_to = std::uint16_t((station_offset + sizeof(resident::ResidentStation) + 15) & ~15u);
}

void QrvrImage::Free::operator()(std::uint8_t* p) const {
  ::operator delete[](p, std::align_val_t(16));
}

std::int16_t ResidentRig::Watch::con_putc(std::int16_t c) {
  const loop::micros now = rig_.world_.now_us();
  if (rig_.stream.empty() || rig_.stream.back().at_us != now) rig_.stream.push_back({"", now});
  rig_.stream.back().text += char(c);
  return inner().con_putc(c);
}

ResidentRig::ResidentRig(loop::VirtualWorld& world, std::string name, Options options)
    : world_(world),
      name_(std::move(name)),
      options_(std::move(options)),
      rng_(options_.seed),
      model_(world, options_.model) {
  images_.push_back(std::make_unique<QrvrImage>(model_, &watch_));
  model_.attach_com(1, options_.com1);
  model_.set_function(0x21, find_first_function, [this](pc::Registers& r) {
    if (options_.on_scan && is_queue_search(model_.peek_string({r.dx, r.ds})))
      options_.on_scan(station().poll_count != 0);
    services_.dos.serve(r);
  });
}

ResidentRig::~ResidentRig() {
  // A station still running is removed first, so that no machine is left
  // parked inside the model when it goes.
  if (machine_ >= 0 && !finished()) close_and_finish();
  model_.attach_com(1, nullptr);
}

void ResidentRig::start() {
  machine_ = world_.spawn(name_, [this] { run(); });
}

void ResidentRig::close_and_finish(loop::micros limit_us) {
  request_close();
  const loop::micros until = world_.now_us() + limit_us;
  while (!finished() && world_.now_us() < until) world_.run_for(loop::s_to_us(5));
}

std::string ResidentRig::console() const {
  std::string text;
  for (const ConsoleText& piece : stream) text += piece.text;
  return text;
}

std::string ResidentRig::screen_text() const {
  std::string text;
  for (std::uint16_t row = 0; row < 25; ++row) {
    std::string s;
    for (std::uint16_t column = 0; column < 80; ++column)
      s += char(model_.peek8({std::uint16_t(2 * (row * 80 + column)), 0xB800}));
    s.erase(s.find_last_not_of(' ') + 1);
    text += s + "\n";
  }
  return text;
}

QrvrImage& ResidentRig::new_image() {
  images_.push_back(std::make_unique<QrvrImage>(model_));
  return *images_.back();
}

void ResidentRig::run() {
  for (std::uint8_t n : hooked_vectors) vectors_before_.push_back(model_.vector(n));
  QrvrImage& image = *images_.front();
  model_.set_command_tail("");
  const ProgramEnd end = model_.run_program(
      [&image] { return resident::run_installer(*image.station, image.layout); });
  if (end.kind != ProgramEnd::Kind::stayed_resident) {
    exit_code = end.exit_code;
    return;
  }
  installed_ = true;
  code_segment_ = model_.code_segment();
  foreground();
  exit_code = remove() ? 0 : 1;
}

void ResidentRig::foreground() {
  const auto closing = [this] { return close_requested_; };
  const double share = options_.dos_call_share;
  while (!close_requested_) {
    if (share <= 0) {
      model_.idle_until(closing, world_.now_us() + loop::s_to_us(3600));
      continue;
    }
    // Idle spells whose mean makes the DOS calls between them `share` of the
    // time.
    const loop::micros call_mean_us = (dos_call_min_us + dos_call_max_us) / 2;
    const auto idle_mean_us = loop::micros(double(call_mean_us) * (1 - share) / share);
    model_.idle_until(closing, world_.now_us() + rng_.between(0, 2 * idle_mean_us));
    if (close_requested_) break;
    model_.set_in_dos(1);
    model_.idle_for(rng_.between(dos_call_min_us, dos_call_max_us));
    if (station().activation.task_suspended()) ++dos_waits;
    model_.set_in_dos(0);
  }
}

bool ResidentRig::remove() {
  // A station whose modem start-up failed is no working station, whatever
  // the removal finds.
  const bool was_working = station().startup_pending == 0;
  const resident::HeaderView installed(model_, code_segment_);
  // Each attempt is a new program, loaded where the one before it was.
  const auto psp = std::uint16_t(model_.psp_segment() + program_spacing_paragraphs);
  for (int attempt = 0; attempt < removal_attempts && installed.is_installed_copy(); ++attempt) {
    // Between two runs of the task; a run that starts meanwhile makes the
    // removal refuse, and it is tried again.
    model_.idle_until(
        [this] { return station().activation.activity_state() == resident::activity::idle; },
        world_.now_us() + loop::s_to_us(900));
    model_.start_program(psp);
    QrvrImage& image = new_image();
    model_.set_command_tail(" -R");
    model_.run_program([&image] { return resident::run_installer(*image.station, image.layout); });
    if (installed.is_installed_copy()) model_.idle_for(loop::s_to_us(2));
  }
  std::vector<pc::FarPointer> vectors;
  for (std::uint8_t n : hooked_vectors) vectors.push_back(model_.vector(n));
  return was_working && !installed.is_installed_copy() && vectors == vectors_before_;
}

}  // namespace qrv::testing
