// One QRVW station made on the test's own stack (the only Desktop, so it is
// current everywhere), with a scriptable endpoint on Com1, for tests that call
// the console and the serial adapter directly.
#pragma once

#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <string>

#include "platform/line/endpoint.h"
#include "platform/loop/virtual_world.h"
#include "testing/station_rig.h"
#include "win/station.h"

namespace qrv::win::testing {

// The far side of a port, driven by the test: bytes and line errors arrive
// when the test says, CTS is what the test sets, and everything sent is kept.
class FakeEndpoint final : public line::Endpoint {
 public:
  explicit FakeEndpoint(loop::Loop& loop)
      : readable_(loop, "fake readable"),
        writable_(loop, "fake writable"),
        lines_changed_(loop, "fake lines") {
    writable_.set();
    lines_.cts = lines_.dsr = true;
  }
  void arrive(const std::string& bytes, std::uint8_t errors = 0) {
    for (char c : bytes) in_.push_back(static_cast<std::uint8_t>(c));
    errors_ |= errors;
    readable_.set();
  }
  // Bytes that the driver finds only at its next look (no readiness event),
  // with a line error that shows once they have been taken: the driver
  // comes upon both while the program reads.
  void arrive_unnoticed_then_error(const std::string& bytes, std::uint8_t errors) {
    for (char c : bytes) in_.push_back(static_cast<std::uint8_t>(c));
    trailing_errors_ |= errors;
  }
  void set_cts(bool on) {
    lines_.cts = on;
    lines_changed_.set();
  }
  std::string sent;
  bool dtr = false;
  bool rts = false;

  std::size_t send(std::span<const std::uint8_t> data) override {
    sent.append(reinterpret_cast<const char*>(data.data()), data.size());
    return data.size();
  }
  std::size_t send_room() const override { return 4096; }
  std::size_t receive(std::span<std::uint8_t> out) override {
    std::size_t n = 0;
    while (n < out.size() && !in_.empty()) {
      out[n++] = in_.front();
      in_.pop_front();
    }
    if (in_.empty()) {
      readable_.clear();
      errors_ |= trailing_errors_;
      trailing_errors_ = 0;
    }
    return n;
  }
  std::size_t received_count() const override { return in_.size(); }
  void set_dtr(bool on) override { dtr = on; }
  void set_rts(bool on) override { rts = on; }
  line::ModemLines modem_lines() const override { return lines_; }
  void set_rate(std::uint32_t bits_per_second) override { rate_ = bits_per_second; }
  std::uint32_t rate() const override { return rate_; }
  std::uint8_t take_errors() override {
    const std::uint8_t e = errors_;
    errors_ = 0;
    return e;
  }
  loop::Event& readable() override { return readable_; }
  loop::Event& writable() override { return writable_; }
  loop::Event& lines_changed() override { return lines_changed_; }
  std::string describe() const override { return "fake endpoint"; }

 private:
  std::deque<std::uint8_t> in_;
  std::uint8_t errors_ = 0;
  std::uint8_t trailing_errors_ = 0;
  line::ModemLines lines_;
  std::uint32_t rate_ = 9600;
  loop::Event readable_;
  loop::Event writable_;
  loop::Event lines_changed_;
};

class DeskTest : public ::testing::Test {
 protected:
  explicit DeskTest(winapi::Desktop::Options desktop_options = {}) {
    StationConfig config;
    config.directory = dir.path();
    config.com[0] = &far;
    config.desktop = desktop_options;
    config.presenter = std::make_unique<winapi::HeadlessPresenter>(
        [this](std::string_view s) { boxes += s; }, [this](std::string_view s) { stream += s; });
    station = std::make_unique<QrvwStation>(world, std::move(config));
  }
  ~DeskTest() override {
    if (window != nullptr) window->DestroyWindow();
    station.reset();
  }

  // The main window, shown and painted, without the message loop running.
  CMainWindow& open_window(int show_command = winapi::SW_SHOWNORMAL) {
    window = new CMainWindow(station->context());
    window->ShowWindow(show_command);
    window->UpdateWindow();
    return *window;
  }
  engine::Engine& engine() { return station->engine(); }
  Console& console() { return station->platform().console(); }
  SerialAdapter& serial() { return station->platform().serial(); }
  const winapi::Surface& surface() const { return window->m_hWnd->surface(); }

  loop::VirtualWorld world{loop::VirtualWorld::Options{loop::test_seed(3)}};
  FakeEndpoint far{world};
  TempDir dir{"qrvw-test"};
  std::string boxes;
  std::string stream;
  std::unique_ptr<QrvwStation> station;
  CMainWindow* window = nullptr;
};

}  // namespace qrv::win::testing
