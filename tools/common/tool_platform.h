// The engine's platform inside a user tool.
//
// A tool runs engine code that needs no line (read_setup, the header readers,
// the directory search of the queue) to judge files exactly as a station
// would. ToolPlatform gives that code its files and a clock and keeps every
// character written to the console, so that a tool can show the station's own
// messages. It has no serial port: bytes sent are given up, none ever arrive,
// and waits return at once, since no engine code a tool runs talks to a modem.
//
// MemoryFiles holds one file image under one name, read-only, so that a setup
// image can be judged before it is written anywhere.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "platform/loop/loop.h"

namespace qrv::tools {

class ToolPlatform final : public engine::Platform {
 public:
  ToolPlatform(engine::FilePrimitives& files, const loop::LocalTime& now)
      : files_(files), now_(now) {}

  const std::string& console() const { return console_; }

  std::int16_t com_put_byte(std::int16_t) override { return -1; }
  std::int16_t com_get_byte(std::int16_t) override { return -1; }
  std::int16_t com_set_speed(std::int16_t) override { return 0; }
  void com_set_dtr(std::int16_t) override {}
  void com_trace_changed(std::int16_t) override {}
  void delay_ticks(std::int16_t) override {}
  std::int16_t key_poll() override { return -1; }
  std::int16_t con_putc(std::int16_t c) override;
  std::int16_t con_begin() override { return 0; }
  std::int16_t con_end() override { return 0; }
  void read_clock(engine::ClockRecord& record) override;
  std::int32_t ticks_between(const engine::ClockRecord& start,
                             const engine::ClockRecord& end) override {
    return engine::ticks_between(start, end);
  }

  engine::FilePrimitives& files() override { return files_; }

 private:
  engine::FilePrimitives& files_;
  loop::LocalTime now_;
  std::string console_;
};

class MemoryFiles final : public engine::FilePrimitives {
 public:
  MemoryFiles(std::string name, std::vector<std::uint8_t> bytes)
      : name_(std::move(name)), bytes_(std::move(bytes)) {}

  std::int16_t file_open(const char* path, std::uint16_t& error) override;
  std::int16_t file_create(const char*, std::uint16_t, std::uint16_t& error) override;
  std::int32_t file_seek(std::int16_t handle, std::int32_t offset, std::int16_t origin,
                         std::uint16_t& error) override;
  std::int16_t file_read(std::int16_t handle, void* buffer, std::uint16_t n,
                         std::uint16_t& error) override;
  std::int16_t file_write(std::int16_t, const void*, std::uint16_t, std::uint16_t& error) override;
  std::int16_t file_commit(std::int16_t, std::uint16_t& error) override;
  std::int16_t file_close(std::int16_t handle, std::uint16_t& error) override;
  std::int16_t file_delete(const char*, std::uint16_t& error) override;
  std::int16_t file_rename(const char*, const char*, std::uint16_t& error) override;
  std::int16_t find_first(const char*, std::uint16_t, engine::FindRecord&,
                          std::uint16_t& error) override;
  std::int16_t find_next(engine::FindRecord&, std::uint16_t& error) override;

 private:
  static constexpr std::int16_t handle_ = 5;
  bool valid(std::int16_t handle) const { return open_ && handle == handle_; }

  std::string name_;
  std::vector<std::uint8_t> bytes_;
  bool open_ = false;
  std::size_t position_ = 0;
};

}  // namespace qrv::tools
