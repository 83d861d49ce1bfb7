// Goodput of the block protocol on a clean line: for every speed and window,
// the file's bytes over the time from the first frame to the ETB, as a fraction
// of the line's raw byte rate (bit rate / 10 for 8N1), next to the protocol's
// own limit: 128 data bytes in every 133-byte frame, and a stop at each window
// end for the 3-byte ACK, 128 a / (133 a + 3). What the measured figure loses
// beyond that limit goes to the quiet periods of 2 ticks that the receiver's
// drain after each full-buffer write and the sender's drain after each load
// wait for, and to what the sender's port still holds (the windowed station's
// send depth), which must go out before the receiver sees the window's last
// frame. bench_transfer_efficiency has the limit with those waits.
#include <cstdio>
#include <string>

#include "engine/engine.h"
#include "testing/protocol_platform.h"

using qrv::engine::testing::run_transfer;
using qrv::engine::testing::TransferOutcome;
using qrv::engine::testing::TransferSetup;

int main() {
  static const std::uint32_t speeds[] = {300, 1200, 2400, 4800, 7200, 9600, 14400};
  static const std::int16_t windows[] = {8, 16, 24, 32, 48};
  // 384 blocks: whole windows for every window size.
  const std::size_t file_bytes = 384 * 128;
  std::string file(file_bytes, '\0');
  for (std::size_t i = 0; i < file.size(); ++i) file[i] = char(i * 131 + i / 997);

  std::printf("goodput on a clean line, %zu-byte file, tick 55 ms\n", file_bytes);
  std::printf("%7s %6s %10s %10s %10s %8s\n", "bit/s", "window", "seconds", "goodput", "limit",
              "frames");
  for (std::uint32_t speed : speeds) {
    for (std::int16_t window : windows) {
      TransferSetup setup;
      setup.bits_per_second = speed;
      setup.window = window;
      setup.file = file;
      const TransferOutcome outcome = run_transfer(setup);
      if (outcome.sender_result != 0 || outcome.receiver_result != 0) {
        std::printf("%7u %6d transfer failed\n", speed, window);
        continue;
      }
      // The sender's line log ends with the acknowledged ETB and the EOT. With
      // window 24 the receiver's drain after each full-buffer write throws
      // away frames that it then asks for again, even on a clean line.
      const auto& line = outcome.sender_line;
      if (line.size() < 4 || line[line.size() - 4].byte != 23) {
        std::printf("%7u %6d unexpected end exchange\n", speed, window);
        continue;
      }
      const std::size_t frames_sent = (line.size() - 4) / 133;
      const double seconds = double(line[line.size() - 4].tick - line[0].tick) * 0.055;
      const double raw_bytes_per_s = speed / 10.0;
      const double goodput = double(file_bytes) / seconds / raw_bytes_per_s;
      const double limit = 128.0 * window / (133.0 * window + 3.0);
      std::printf("%7u %6d %10.1f %10.3f %10.3f %8zu\n", speed, window, seconds, goodput, limit,
                  frames_sent);
    }
  }
  return 0;
}
