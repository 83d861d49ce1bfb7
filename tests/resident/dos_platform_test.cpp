// The engine's primitives on the resident station, on the host model of the
// PC: serial bytes through the UART driver, ticks of 50 ms in the calibrated
// delay loop, keys, the speaker, the clock and ticks_between.
#include "resident/dos_platform.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "platform/loop/loop.h"
#include "platform/pc/pic_registers.h"
#include "platform/pc/uart_registers.h"
#include "resident/dos_clock.h"
#include "resident/hooks.h"
#include "resident/uart.h"
#include "tests/resident/resident_model.h"

namespace qrv::resident {
namespace {

using loop::micros;
using loop::ms_to_us;
using tests::ResidentModel;

// The station's platform on COM1 at 9600 bit/s, reception on, the delay loop
// calibrated; the far side of the cable is the test's, with DTR and RTS up.
class DosPlatformTest : public ::testing::Test {
 protected:
  // The far side's DTR and RTS arrive here as DSR and CTS, and without CTS com_put_byte gives up.
  // The port record is filled in before the driver is installed with it, and the ring is in place
  // before reception starts.
  DosPlatformTest() {
    far().set_dtr(true);
    far().set_rts(true);
    far().set_rate(9600);
    uart_select_port(record, 1);
    driver.uart_install(record);
    driver.uart_set_rx_buffer(ring, sizeof ring, sizeof ring);
    driver.uart_enable_receive();
    // Divisor 12 is 115200 / 12 = 9600 bit/s, the rate given to the far side above.
    platform.com_set_speed(12);
    platform.delay().calibrate();
  }
  line::Endpoint& far() { return rig.link.b(); }
  micros now() const { return rig.world.now_us(); }
  // Takes the waiting bytes out of the far endpoint, so a second call returns only what arrived
  // since the first.
  std::string far_received() {
    std::vector<std::uint8_t> out(far().received_count());
    out.resize(far().receive(out));
    return {out.begin(), out.end()};
  }
  // The far side sends `bytes` at virtual time `at_us`.
  void send_at(micros at_us, std::string bytes) {
    // The lambda holds its own copy of the bytes, since the caller's string is gone when the timer
    // fires. The timer itself lives in the fixture's list until the test ends.
    timers.push_back(std::make_unique<loop::Timer>(rig.world, [this, bytes] {
      far().send({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
    }));
    timers.back()->start_at(at_us);
  }

  // Later members hold references to earlier ones, so this order must stay. The timers come last
  // and are therefore destroyed first, while the world they run on still exists.
  ResidentModel rig;
  HookList hooks{rig.model};
  UartDriver driver{rig.model, hooks};
  PortRecord record;
  std::uint8_t ring[512] = {};
  DosPlatform platform{rig.model, driver};
  engine::Engine engine{platform, engine::Variant::resident};
  std::vector<std::unique_ptr<loop::Timer>> timers;
};

TEST_F(DosPlatformTest, TheDelayLoopIsCalibratedAgainstTheBiosTicksAndATickIs50Ms) {
  // The model runs 1000 loop steps a millisecond.
  EXPECT_NEAR(platform.delay().loops_per_ms(), 1000, 1);
  const micros before_again = now();
  platform.delay().calibrate();
  EXPECT_EQ(now(), before_again) << "a second calibration measures nothing";

  struct Case {
    std::int16_t ticks;
    micros us;
  };
  for (const Case& c :
       {Case{0, 0}, Case{1, 50'000}, Case{18, 900'000}, Case{540, 27'000'000}, Case{-3, 0}}) {
    const micros start = now();
    platform.delay_ticks(c.ticks);
    // The tolerance is 0.2 percent plus 1 microsecond: 1801 microseconds for 18 ticks, and
    // practically nothing for 0 and -3 ticks, which must return at once.
    EXPECT_NEAR(double(now() - start), double(c.us), double(c.us) / 500 + 1) << c.ticks;
  }
}

TEST(DelayLoop, WithoutTicksItCountsOnTheDefaultAndUntilCalibratedItUsesIt) {
  ResidentModel rig;
  DelayLoop delay(rig.model);
  EXPECT_EQ(delay.loops_per_ms(), DelayLoop::default_loops_per_ms);
  // The timer's IRQ masked: the BIOS tick counter stands still.
  rig.model.out8(pc::pic::master_mask, std::uint8_t(rig.model.in8(pc::pic::master_mask) | 0x01));
  delay.calibrate();
  EXPECT_TRUE(delay.calibrated());
  EXPECT_EQ(delay.loops_per_ms(), 896);
  // Steps per BIOS tick to loops per millisecond, at its bounds.
  EXPECT_EQ(DelayLoop::loops_per_ms_of(0), 1);
  // A BIOS tick is about 54.9254 ms and the division rounds down: 54925 steps come to 999.99 and
  // give 999, 54926 give 1000.
  EXPECT_EQ(DelayLoop::loops_per_ms_of(54925), 999);
  EXPECT_EQ(DelayLoop::loops_per_ms_of(54926), 1000);
  // About 4.7 million loops per millisecond do not fit in 16 bits, so the result stops at 0xFFFF;
  // at the other end 0 steps give 1, never a delay of no loops.
  EXPECT_EQ(DelayLoop::loops_per_ms_of(20u * 65536u * 200u), 0xFFFF);
}

TEST_F(DosPlatformTest, ComGetByteLooksOncePerTickAndGivesUpAfterItsTicks) {
  micros start = now();
  EXPECT_EQ(platform.com_get_byte(0), -1);
  EXPECT_EQ(now(), start) << "0 ticks is a single look";

  start = now();
  EXPECT_EQ(platform.com_get_byte(36), -1);
  // 36 ticks of 50 ms are 1.8 s.
  EXPECT_NEAR(double(now() - start), 36 * 50'000.0, 2'000);

  send_at(now() + ms_to_us(500), "Q");
  start = now();
  EXPECT_EQ(platform.com_get_byte(36), 'Q');
  EXPECT_NEAR(double(now() - start), 500'000.0, 52'000) << "within a tick of its arrival";

  // The length is given because the second byte is 0 and would end a plain string. 0xFF must come
  // back as 255, distinct from the -1 that means no byte.
  send_at(now() + 1, std::string("\xFF\x00", 2));
  // One tick of 50 ms is ample for both bytes, which take about 1 ms each at 9600 bit/s.
  platform.delay_ticks(1);
  start = now();
  EXPECT_EQ(platform.com_get_byte(0), 0xFF) << "a waiting byte at once";
  EXPECT_EQ(platform.com_get_byte(0), 0x00);
  EXPECT_EQ(now(), start);
}

TEST_F(DosPlatformTest, ComPutByteSendsAndGivesUpAfter54BiosTicksWithoutCts) {
  EXPECT_EQ(platform.com_put_byte('A'), 1);
  EXPECT_EQ(platform.com_put_byte(0x1FF), 1) << "the low 8 bits";
  rig.world.run_for(ms_to_us(10));
  EXPECT_EQ(far_received(), "A\xFF");

  far().set_rts(false);  // the modem holds CTS down
  const micros start = now();
  EXPECT_EQ(platform.com_put_byte('B'), -1);
  // 54 BIOS ticks are about 2.97 s. The margin is one tick, because the wait can begin anywhere
  // within a tick.
  EXPECT_NEAR(double(now() - start), 54 * 54'925.0, 55'000.0);
  rig.world.run_for(ms_to_us(10));
  EXPECT_EQ(far_received(), "") << "the byte is dropped";
}

TEST_F(DosPlatformTest, SpeedAndDtrReachTheUartAndTheSpeedLockHoldsTheSpeed) {
  testing::UartModel& chip = rig.model.com(1);
  EXPECT_EQ(chip.rate_bps(), 9600u);
  struct Case {
    std::int16_t divisor;
    std::uint32_t rate;
  };
  // The rate is 115200 divided by the divisor, so 384 gives 300 and 3 gives 38400.
  for (const Case& c :
       {Case{384, 300}, Case{96, 1200}, Case{48, 2400}, Case{24, 4800}, Case{16, 7200},
        Case{12, 9600}, Case{8, 14400}, Case{6, 19200}, Case{3, 38400}}) {
    EXPECT_EQ(engine.com_set_speed(c.divisor), 0);
    EXPECT_EQ(chip.rate_bps(), c.rate) << c.divisor;
    // The value also shows bit 7 clear: the divisor latch is closed again, so the data port
    // carries data and not the divisor.
    EXPECT_EQ(chip.lcr(), 0x03) << "8 data bits, no parity, 1 stop bit";
  }
  engine.com_set_speed(12);
  engine.com_set_speed_lock(1);
  engine.com_set_speed(3);
  EXPECT_EQ(chip.rate_bps(), 9600u) << "the speed lock keeps 9600";

  engine.com_set_dtr(0);
  // Bits 0 and 1 are DTR and RTS; com_set_dtr moves both together.
  EXPECT_EQ(chip.mcr() & 0x03, 0);
  EXPECT_FALSE(far().modem_lines().dsr);
  EXPECT_EQ(chip.mcr() & 0x08, 0x08) << "OUT2 stays, so reception goes on";
  engine.com_set_dtr(1);
  EXPECT_EQ(chip.mcr() & 0x03, 0x03);
  EXPECT_TRUE(far().modem_lines().dsr);
}

TEST_F(DosPlatformTest, KeysComeFromTheBiosOneAtATime) {
  EXPECT_EQ(platform.key_poll(), -1);
  // A BIOS key word has the scan code in its high byte and the character in its low byte, so
  // 0x011B is read as 0x1B, 27.
  rig.services.keyboard.press(0x011B);  // ESC
  rig.services.keyboard.press(0x3B00);  // F1: no character
  rig.services.keyboard.press(0x3920);  // Space
  EXPECT_EQ(platform.key_poll(), 27);
  // A key without a character gives 0, which a caller must keep apart from -1, no key waiting.
  EXPECT_EQ(platform.key_poll(), 0);
  EXPECT_EQ(platform.key_poll(), ' ');
  EXPECT_EQ(platform.key_poll(), -1);
}

TEST_F(DosPlatformTest, TheSpeakerSoundsItsToneForTheTimeOfTheBeep) {
  const micros start = now();
  platform.beep(2000, 500);
  platform.speaker_on(1000);
  platform.delay_ms(50);
  platform.speaker_off();
  platform.speaker_on(10);  // below 19 Hz: the lowest tone
  platform.speaker_off();
  const std::vector<testing::Tone>& tones = rig.model.timer().tones();
  ASSERT_EQ(tones.size(), 3u);
  // The divisor is the timer's 1193182 Hz over the tone, rounded down: 596 for 2000 Hz and 1193
  // for 1000 Hz.
  EXPECT_EQ(tones[0].divisor, 596);
  EXPECT_NEAR(double(tones[0].start_us - start), 0, 1'000);
  EXPECT_NEAR(double(tones[0].length_us), 500'000, 1'000);
  EXPECT_EQ(tones[1].divisor, 1193);
  EXPECT_NEAR(double(tones[1].length_us), 50'000, 200);
  // 10 Hz would need a divisor of 119318, more than 16 bits hold. The timer takes 0 as 65536,
  // which gives about 18.2 Hz.
  EXPECT_EQ(tones[2].divisor, 0);
  EXPECT_FALSE(rig.model.timer().sounding());
}

TEST_F(DosPlatformTest, TheClockIsDosAndIntervalsAreBiosTicksAcrossDates) {
  // The world starts at 1993-05-17 14:30:00.
  rig.world.run_for(ms_to_us(2'340));
  engine::ClockRecord now_record{};
  engine.read_clock(now_record);
  EXPECT_EQ(now_record.year, 1993);
  EXPECT_EQ(now_record.month, 5);
  EXPECT_EQ(now_record.day, 17);
  EXPECT_EQ(now_record.hour, 14);
  EXPECT_EQ(now_record.minute, 30);
  // The world's time counts from 14:30:00, so its whole seconds are the clock's seconds as long as
  // less than a minute has passed, calibration included.
  EXPECT_EQ(now_record.second, now() / 1'000'000);
  EXPECT_EQ(now_record.hundredths, now() % 1'000'000 / 10'000);

  struct Case {
    engine::ClockRecord start, end;
    std::int32_t ticks;
  };
  // The fields run from hundredths, second, minute and hour to day, month and year. In the first
  // case each side of midnight is one second, 18.2 ticks rounded to 18, which makes 36. A result
  // of -1 marks an interval that cannot be given, while two equal times give 0.
  const Case cases[] = {
      // 23:59:59 to 00:00:01 the next day.
      {{0, 59, 59, 23, 1, 1, 1994}, {0, 1, 0, 0, 2, 1, 1994}, 36},
      // One day.
      {{0, 0, 0, 12, 31, 12, 1995}, {0, 0, 0, 12, 1, 1, 1996}, 1573040},
      // An end before the start.
      {{0, 0, 0, 10, 5, 5, 1995}, {0, 59, 59, 9, 5, 5, 1995}, -1},
      {{0, 0, 0, 10, 6, 5, 1995}, {0, 0, 0, 11, 5, 5, 1995}, -1},
      // A minute (each time of day is rounded to its nearest tick); hundredths
      // of 50 and more round up to a second.
      {{0, 0, 0, 10, 5, 5, 1995}, {0, 0, 1, 10, 5, 5, 1995}, 1093},
      {{49, 0, 0, 10, 5, 5, 1995}, {50, 0, 0, 10, 5, 5, 1995}, 19},
      {{49, 0, 0, 10, 5, 5, 1995}, {49, 0, 0, 10, 5, 5, 1995}, 0},
      // 29 February 2000 is a day.
      {{0, 0, 0, 0, 28, 2, 2000}, {0, 0, 0, 0, 1, 3, 2000}, 2 * 1573040},
      // Years outside 1980 to 2099, and 2928 days or more.
      {{0, 0, 0, 0, 31, 12, 1979}, {0, 0, 0, 0, 1, 1, 1980}, -1},
      {{0, 0, 0, 0, 31, 12, 2099}, {0, 0, 0, 0, 1, 1, 2100}, -1},
      {{0, 0, 0, 0, 1, 1, 1990}, {0, 0, 0, 0, 7, 1, 1998}, -1},
      // A damaged month.
      {{0, 0, 0, 0, 1, 13, 1990}, {0, 0, 0, 0, 1, 1, 1991}, -1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(engine.ticks_between(c.start, c.end), c.ticks)
        << int(c.start.day) << "." << int(c.start.month) << "." << c.start.year;
  }
  // Day 1 is 1 January 1980. As 1980 is a leap year, 1 March is 31 + 29 + 1 = 61.
  EXPECT_EQ(day_number({0, 0, 0, 0, 1, 1, 1980}), 1);
  EXPECT_EQ(day_number({0, 0, 0, 0, 1, 3, 1980}), 61);
  EXPECT_EQ(ticks_of_day({0, 59, 59, 23, 1, 1, 1994}), bios_ticks_per_day - 18);

  // The engine's DOS date of 31 December 1993, 23:59:58.
  const engine::DosDateTime packed =
      engine::Engine::pack_dos_date_time({0, 58, 59, 23, 31, 12, 1993});
  // The date is in the high word: (1993 - 1980) << 9 | 12 << 5 | 31 = 0x1B9F. The low word is 23
  // << 11 | 59 << 5 | 58 / 2 = 0xBF7D, so seconds are kept in steps of two.
  EXPECT_EQ(packed >> 16, 0x1B9Fu);
  EXPECT_EQ(packed & 0xFFFF, 0xBF7Du);
}

TEST_F(DosPlatformTest, TheEnginesConsoleIsThePopUpWindow) {
  engine.con_begin();
  engine.con_line("Modem ready.");
  engine.con_print_int(-1234);
  // A text cell takes 2 bytes and a row 80 cells, so this is the character at row 5, column 6,
  // where the window's first line starts. con_line then moves on to row 6, where -1234 fills
  // columns 6 to 10.
  EXPECT_EQ(rig.model.peek8({2 * (5 * 80 + 6), 0xB800}), 'M');
  EXPECT_EQ(rig.model.peek8({2 * (6 * 80 + 6), 0xB800}), '-');
  EXPECT_EQ(rig.model.peek8({2 * (6 * 80 + 10), 0xB800}), '4');
  engine.con_end();
  // After con_end the cell is a space with attribute 07h, so nothing of the window's text is left
  // on the foreground screen there.
  EXPECT_EQ(rig.model.peek16({2 * (5 * 80 + 6), 0xB800}), 0x0720);
}

}  // namespace
}  // namespace qrv::resident
