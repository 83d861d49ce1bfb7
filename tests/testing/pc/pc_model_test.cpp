// The host model of the PC as the resident station sees it through the
// machine seam: memory, the program's segments, vectors and interrupts with
// their registers and flags, the DOS kernel functions, the timer tick, the
// interrupt flag and the 8259, virtual time in the delay loop and in polling,
// the speaker, the CRT controller and the task stack switch.
#include "testing/pc/pc_model.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/loop/virtual_world.h"
#include "platform/pc/bios_data.h"
#include "platform/pc/pic_registers.h"
#include "platform/pc/pit_registers.h"
#include "platform/pc/resident_header.h"

namespace qrv::testing {
namespace {

using loop::micros;
using loop::ms_to_us;
using loop::s_to_us;
using pc::FarPointer;
using pc::InterruptAction;
using pc::Registers;
namespace bios_data = pc::bios_data;
namespace flag_bits = pc::flag_bits;

// A far pointer lists the offset first, then the segment; `read8` and `write16` take the segment
// first.
constexpr FarPointer tick_counter{bios_data::timer_ticks, bios_data::segment};
// One turn of the timer, as the model keeps it.
constexpr micros tick_us = 54925;

// The model driven from the test's own stack: its waits drive the world.
class PcModelTest : public ::testing::Test {
 protected:
  // The world is declared before the model, which is built on it and has to be destroyed before
  // it.
  loop::VirtualWorld world;
  PcModel model{world};
};

// Counts the interrupts that reach it; passes them on to `previous`.
struct Counter {
  int calls = 0;
  // The handler that was there before the hook. It has to be read from the vector before the hook
  // is set, or the hook would chain to itself.
  FarPointer previous;
  // The registers as they were on entry, before the handler changed any of them.
  Registers seen;
  bool interrupts_enabled = false;
  int depth = 0;
};
// `context` is the Counter given when the entry was bound. The registers are copied and left
// alone, so the next handler in the chain gets what the caller passed.
InterruptAction count_and_chain(void* context, Registers& r) {
  auto& counter = *static_cast<Counter*>(context);
  ++counter.calls;
  counter.seen = r;
  return InterruptAction::chain_to(counter.previous);
}

// --- Memory and the program ---------------------------------------------------

TEST_F(PcModelTest, MemoryIsSegmentTimes16PlusOffsetLowByteFirstAndWrapsAt1MiB) {
  // The word lies at 20011h, low byte EF first, with BE at 20012h.
  model.write16(0x2000, 0x0011, 0xBEEF);
  EXPECT_EQ(model.read8(0x2000, 0x0011), 0xEF);
  EXPECT_EQ(model.read8(0x2001, 0x0002), 0xBE) << "2001:0002 is 2000:0012";
  // FFFF0h + 10h is 100000h, which does not fit in 20 bits.
  model.write8(0xFFFF, 0x0010, 0x5A);
  EXPECT_EQ(model.read8(0x0000, 0x0000), 0x5A) << "FFFF:0010 wraps to 0";

  const std::uint8_t pattern[] = {1, 2, 3, 4, 5, 6, 7, 8};
  model.copy_to({0x0100, 0x3000}, pattern, sizeof pattern);
  // The target starts two bytes into the source. A plain copy from the front would read bytes it
  // had just overwritten and repeat 1, 2 to the end.
  model.copy({0x0102, 0x3000}, {0x0100, 0x3000}, sizeof pattern);  // overlapping, upwards
  std::uint8_t back[10] = {};
  model.copy_from(back, {0x0100, 0x3000}, sizeof back);
  const std::uint8_t expected[] = {1, 2, 1, 2, 3, 4, 5, 6, 7, 8};
  EXPECT_EQ(std::memcmp(back, expected, sizeof back), 0);
  // FFF8h plus 10 bytes runs past the end of the segment. A block copy faults there and does not
  // wrap to offset 0.
  EXPECT_THROW(model.copy_from(back, {0xFFF8, 0x3000}, sizeof back), PcModelFault);
}

TEST_F(PcModelTest, TheProgramsSegmentsAndPsp) {
  const std::uint16_t psp = model.psp_segment();
  const std::uint16_t cs = model.code_segment();
  EXPECT_EQ(cs, psp + pc::psp_paragraphs);
  EXPECT_EQ(model.data_segment(), cs + model.options().code_paragraphs);
  // The installed-copy rule: the word at CS:12 plus 8 is CS, once the
  // program has written PSP + 8 there.
  model.write16(cs, offsetof(pc::ResidentHeader, psp_plus_8), std::uint16_t(psp + 8));
  // Segments count units of 16 bytes, and the PSP takes 16 of them, so PSP + 8 + 8 is the code
  // segment.
  EXPECT_EQ(model.read16(cs, offsetof(pc::ResidentHeader, psp_plus_8)) + 8, cs);
  // Low byte first, the word is the bytes CD 20.
  EXPECT_EQ(model.read16(psp, 0), 0x20CD) << "INT 20h";
  EXPECT_EQ(model.read8(psp, 0x18), 1) << "standard input in the handle table";
  EXPECT_EQ(model.read8(psp, 0x18 + 5), 0xFF) << "a free handle";
  const std::uint16_t environment = model.read16(psp, 0x2C);
  EXPECT_EQ(model.peek_string({0, environment}), "COMSPEC=C:\\COMMAND.COM");
  // The paragraph before a DOS memory block is its control block: a letter, then the owner's PSP
  // segment at offset 1.
  EXPECT_EQ(model.read8(std::uint16_t(environment - 1), 0), 'M');
  EXPECT_EQ(model.read16(std::uint16_t(environment - 1), 1), psp) << "owned by the program";

  model.set_command_tail(" -R");
  // The length leaves out the carriage return, which follows the three characters at 81h + 3 =
  // 84h.
  EXPECT_EQ(model.read8(psp, 0x80), 3);
  EXPECT_EQ(model.peek_string({0x81, psp}, 3), " -R");
  EXPECT_EQ(model.read8(psp, 0x84), '\r');

  // Another program gets new segments, while the first one's PSP can still be read at its old
  // address.
  model.start_program(0x3000);
  EXPECT_EQ(model.psp_segment(), 0x3000);
  EXPECT_EQ(model.code_segment(), 0x3010);
  EXPECT_EQ(model.read16(psp, 0), 0x20CD) << "the earlier program's memory stays";
}

TEST_F(PcModelTest, TheBiosDataAreaAndTheVectorTable) {
  // `bytes` picks the width of the read: a one-byte field read as a word would bring in its
  // neighbour.
  struct Field {
    std::uint16_t offset;
    int bytes;
    std::uint16_t colour, monochrome;
  };
  const Field fields[] = {
      {bios_data::com_ports, 2, 0x3F8, 0x3F8},
      {bios_data::com_ports + 6, 2, 0x2E8, 0x2E8},
      {bios_data::video_mode, 1, 3, 7},
      {bios_data::columns, 2, 80, 80},
      {bios_data::page_offset, 2, 0, 0},
      {bios_data::cursor_positions, 2, 0, 0},
      {bios_data::cursor_shape, 2, 0x0607, 0x0B0C},
      {bios_data::active_page, 1, 0, 0},
      {bios_data::crtc_port, 2, 0x3D4, 0x3B4},
      {bios_data::last_row, 1, 24, 24},
  };
  // Both models share the world but have their own memory, so one table can check the colour and
  // the monochrome values.
  PcModel mono(world, {.monochrome = true});
  for (const Field& f : fields) {
    for (PcModel* m : {&model, &mono}) {
      const std::uint16_t value = f.bytes == 1 ? m->read8(bios_data::segment, f.offset)
                                               : m->read16(bios_data::segment, f.offset);
      EXPECT_EQ(value, m == &model ? f.colour : f.monochrome) << "offset " << f.offset;
    }
  }
  // 20h is a space and 07h its attribute.
  EXPECT_EQ(model.read16(0xB800, 0), 0x0720) << "blank colour text memory";
  // 2 * 80 * 24 is the first cell of the last row, so the blanking reaches the bottom of the
  // screen.
  EXPECT_EQ(mono.read16(0xB000, 2 * 80 * 24), 0x0720) << "blank monochrome text memory";
  EXPECT_EQ(model.read8(0xF000, 0xFFFE), 0xFC) << "an AT";
  // Virtual time starts at 14:30:00: 52200 s of 1193182/65536 ticks.
  EXPECT_EQ(model.peek32(tick_counter), 950379u);
  for (int n : {0x08, 0x10, 0x16, 0x21, 0x28}) {
    const auto number = std::uint8_t(n);
    EXPECT_EQ(model.vector(number), model.service_address(number)) << n;
    // A vector takes four bytes at number * 4, the offset first and the segment two bytes further
    // on.
    EXPECT_EQ(model.read16(0, std::uint16_t(n * 4 + 2)), model.service_address(number).segment);
  }
}

TEST_F(PcModelTest, FarAddressesReachTheProgramsObjects) {
  // A service that upper-cases the caller's zero-terminated text at DS:DX.
  model.set_service(0x60, [this](Registers& r) {
    for (std::uint16_t i = 0;; ++i) {
      // The cast keeps the offset within 16 bits, so it wraps inside the segment as DX would.
      const FarPointer at{std::uint16_t(r.dx + i), r.ds};
      const std::uint8_t c = model.peek8(at);
      if (c == 0) break;
      if (c >= 'a' && c <= 'z') model.poke8(at, std::uint8_t(c - 32));
    }
  });
  char text[] = "file.dat";
  char other[] = "other";
  const FarPointer at = model.far_address(text);
  Registers r;
  r.ds = at.segment;
  r.dx = at.offset;
  model.interrupt(0x60, r);
  EXPECT_STREQ(text, "FILE.DAT");
  EXPECT_EQ(model.far_address(text), at) << "the same object, the same address";
  EXPECT_NE(model.far_address(other).segment, at.segment);
  FarPointer inner = at;
  // Offset 5 is the index of 'D' in FILE.DAT, so the object begins at offset 0 of its own segment.
  inner.offset = 5;
  EXPECT_EQ(model.read8(inner.segment, inner.offset), 'D');

  // A data segment mapped as a whole keeps the offsets of its objects.
  struct Data {
    std::uint16_t head;
    char name[12];
  } data{0x1234, "x"};
  // Mapping the whole structure puts its members at their own offsets in the program's data
  // segment, where single objects would get a segment each.
  model.map_data_segment(&data, sizeof data);
  EXPECT_EQ(model.far_address(&data.name),
            (FarPointer{offsetof(Data, name), model.data_segment()}));
  EXPECT_EQ(model.read16(model.data_segment(), offsetof(Data, head)), 0x1234);
}

// --- Interrupts and services --------------------------------------------------------

InterruptAction add_one_and_set_carry(void* context, Registers& r) {
  auto& counter = *static_cast<Counter*>(context);
  ++counter.calls;
  counter.seen = r;
  r.ax = std::uint16_t(r.ax + 1);
  r.set_carry(true);
  return InterruptAction::return_to_caller();
}

TEST_F(PcModelTest, AnInterruptReachesTheHandlerItsVectorNamesWithTheCallersFlags) {
  Counter counter;
  model.set_vector(0x60, model.bind_interrupt_entry(0, add_one_and_set_carry, &counter));
  EXPECT_EQ(model.vector(0x60), (FarPointer{PcModel::first_entry_offset, model.code_segment()}));
  Registers r;
  r.ax = 0x4100;
  r.bx = 0x1234;
  model.interrupt(0x60, r);
  EXPECT_EQ(counter.calls, 1);
  EXPECT_EQ(counter.seen.bx, 0x1234);
  EXPECT_TRUE(counter.seen.flags & flag_bits::interrupt) << "the caller's flags, pushed";
  EXPECT_EQ(r.ax, 0x4101);
  EXPECT_TRUE(r.carry()) << "the handler's carry comes back";
  EXPECT_TRUE(r.flags & flag_bits::interrupt) << "and the caller's interrupt flag";
  EXPECT_TRUE(model.interrupts_enabled());

  model.disable_interrupts();
  // A software interrupt is not held back by the cleared flag. On return the flag is as the caller
  // had it, not switched on.
  model.interrupt(0x60, r);
  EXPECT_FALSE(counter.seen.flags & flag_bits::interrupt);
  EXPECT_FALSE(model.interrupts_enabled());
  model.enable_interrupts();

  // The vector still points at the entry, so the next interrupt arrives at an entry with no
  // handler.
  model.bind_interrupt_entry(0, nullptr, nullptr);
  r.ax = 7;
  model.interrupt(0x60, r);
  EXPECT_EQ(r.ax, 7) << "an unbound entry returns at once";
}

TEST_F(PcModelTest, AHookChainsToTheServiceItReplacedAndCallsItDirectly) {
  Counter counter;
  // The old vector has to be saved before the hook replaces it on the next line.
  counter.previous = model.vector(0x21);
  model.set_vector(0x21, model.bind_interrupt_entry(1, count_and_chain, &counter));
  Registers r;
  r.ax = 0x3000;
  model.interrupt(0x21, r);
  EXPECT_EQ(counter.calls, 1);
  EXPECT_EQ(r.al(), 5) << "DOS answered through the hook";
  // Cleared so that the 5 expected in AL cannot be left over from the first call.
  r = {};
  r.ax = 0x3000;
  // The call goes straight to the saved address and never looks at vector 21h, where the hook
  // sits.
  model.call_handler(counter.previous, r);
  EXPECT_EQ(counter.calls, 1) << "a direct call does not pass the hook";
  EXPECT_EQ(r.al(), 5);
}

TEST_F(PcModelTest, HandlersOfMachineCodeInMemoryAndCallsToNowhere) {
  const std::uint16_t psp = model.psp_segment();
  model.write8(psp, 0x50, 0xB0);  // MOV AL, 3
  model.write8(psp, 0x51, 0x03);
  model.write8(psp, 0x52, 0xCF);  // IRET
  model.write8(psp, 0x53, 0xCF);
  Registers r;
  r.ax = 0x1200;
  model.call_handler({0x50, psp}, r);
  // MOV AL changes the low byte alone, so the 12h in AH stays.
  EXPECT_EQ(r.ax, 0x1203);
  model.call_handler({0x53, psp}, r);
  EXPECT_EQ(r.ax, 0x1203);
  EXPECT_THROW(model.call_handler({0x60, psp}, r), PcModelFault);
  // The vector names an address where neither a handler nor code was put.
  model.set_vector(0x60, {0x1234, 0x5678});
  EXPECT_THROW(model.interrupt(0x60, r), PcModelFault);
  r.ax = 0x0F00;
  EXPECT_THROW(model.interrupt(0x10, r), PcModelFault) << "no video function registered";
  EXPECT_THROW(model.interrupt(0x13, r), PcModelFault) << "no disk service";
  EXPECT_THROW(model.in8(0x378), PcModelFault) << "no printer port";
  EXPECT_TRUE(model.interrupts_enabled()) << "a fault leaves the flag as it was";
  // The faults left the interrupts halfway, so the model has to undo the depth on the way out too;
  // otherwise it would go on as if still inside a handler.
  EXPECT_EQ(model.interrupt_depth(), 0);
}

TEST_F(PcModelTest, TheDosKernelsVectorVersionAndClockFunctions) {
  Registers r;
  // AH is the function, 25h, and AL the vector it sets to DS:DX. Function 35h reads it back in
  // ES:BX.
  r.ax = 0x2560;
  r.ds = 0x1111;
  r.dx = 0x2222;
  model.interrupt(0x21, r);
  EXPECT_EQ(model.vector(0x60), (FarPointer{0x2222, 0x1111}));
  r = {};
  r.ax = 0x3560;
  model.interrupt(0x21, r);
  EXPECT_EQ(r.es, 0x1111);
  EXPECT_EQ(r.bx, 0x2222);

  r.ax = 0x3000;
  model.interrupt(0x21, r);
  // The major version is in AL and the minor in AH, so 5.00 reads as 0005h.
  EXPECT_EQ(r.ax, 0x0005);
  model.set_dos_version(3, 30);
  r.ax = 0x3000;
  model.interrupt(0x21, r);
  EXPECT_EQ(r.al(), 3);
  EXPECT_EQ(r.ah(), 30);

  // 14:30:00 on Monday 17 May 1993, then 95.5 s later.
  world.sleep_for(95'500'000);
  r.ax = 0x2A00;
  model.interrupt(0x21, r);
  EXPECT_EQ(r.cx, 1993);
  EXPECT_EQ(r.dh(), 5);
  EXPECT_EQ(r.dl(), 17);
  // The day of the week counts from Sunday as 0.
  EXPECT_EQ(r.al(), 1);
  r.ax = 0x2C00;
  model.interrupt(0x21, r);
  // 14:30:00 plus 95.5 s is 14:31:35.50; DL holds the hundredths.
  EXPECT_EQ(r.ch(), 14);
  EXPECT_EQ(r.cl(), 31);
  EXPECT_EQ(r.dh(), 35);
  EXPECT_EQ(r.dl(), 50);
}

TEST_F(PcModelTest, TheBusyFlagsAndTheirWordByDosVersion) {
  struct Case {
    std::uint8_t major;
    std::uint8_t in_dos, critical;
    // The word that is zero exactly when DOS is free: it starts at the
    // critical-error flag before InDOS from DOS 3 on, at InDOS in DOS 2.
    int word_start;  // from InDOS
    std::uint16_t word;
  };
  // With InDOS 2 and the critical flag 1, the word is 0201h from DOS 3 on: the flag is the low
  // byte and InDOS the high one. In DOS 2 the order is reversed, so the flag alone gives 0100h.
  const Case cases[] = {
      {3, 0, 0, -1, 0x0000}, {3, 1, 0, -1, 0x0100}, {3, 0, 1, -1, 0x0001}, {5, 2, 1, -1, 0x0201},
      {2, 0, 0, 0, 0x0000},  {2, 1, 0, 0, 0x0001},  {2, 0, 1, 0, 0x0100},
  };
  for (const Case& c : cases) {
    model.set_dos_version(c.major, 0);
    model.set_in_dos(c.in_dos);
    model.set_critical_error(c.critical);
    Registers r;
    r.ax = 0x3400;
    model.interrupt(0x21, r);
    EXPECT_EQ((FarPointer{r.bx, r.es}), model.in_dos_address());
    EXPECT_EQ(model.read16(r.es, std::uint16_t(r.bx + c.word_start)), c.word)
        << "DOS " << int(c.major) << " InDOS " << int(c.in_dos) << " critical " << int(c.critical);
    // Both flags go back to zero so that the next case, and the check of InDOS below, start with
    // DOS free.
    model.set_in_dos(0);
    model.set_critical_error(0);
  }

  // DOS raises InDOS while it serves a function, but not for 50h.
  std::vector<int> seen;
  for (std::uint8_t f : {std::uint8_t(0x99), std::uint8_t(0x50)})
    model.set_function(0x21, f, [&](Registers&) { seen.push_back(model.in_dos()); });
  Registers r;
  r.ax = 0x9900;
  model.interrupt(0x21, r);
  r.ax = 0x5000;
  model.interrupt(0x21, r);
  EXPECT_EQ(seen, (std::vector<int>{1, 0}));
  EXPECT_EQ(model.in_dos(), 0);
}

TEST_F(PcModelTest, AProgramEndsWithFunction4ChStaysWith31hOrReturns) {
  // The program runs as a function of the test. Function 4Ch has to leave it from inside the
  // interrupt call, so the lines after that call must not run.
  const ProgramEnd exited = model.run_program([this] {
    Registers r;
    r.ax = 0x4C07;
    model.interrupt(0x21, r);
    ADD_FAILURE() << "DOS came back from function 4Ch";
    return 0;
  });
  EXPECT_EQ(exited.kind, ProgramEnd::Kind::exited);
  EXPECT_EQ(exited.exit_code, 7);
  // Function 4Ch never returns to its caller, but the InDOS count it raised is taken back all the
  // same.
  EXPECT_EQ(model.in_dos(), 0);

  const ProgramEnd resident = model.run_program([this] {
    Registers r;
    r.ax = 0x3100;
    r.dx = 0x0456;
    model.interrupt(0x21, r);
    return 1;
  });
  EXPECT_EQ(resident.kind, ProgramEnd::Kind::stayed_resident);
  // The 0 comes from AL of function 31h. Had the program gone on, it would have been the 1 it
  // returns.
  EXPECT_EQ(resident.exit_code, 0);
  EXPECT_EQ(resident.resident_paragraphs, 0x0456);

  // A plain return ends the program too, with the value as its exit code.
  EXPECT_EQ(model.run_program([] { return 3; }).exit_code, 3);
  EXPECT_EQ(model.last_end().kind, ProgramEnd::Kind::exited);
}

// --- The timer, the interrupt flag and the 8259 ------------------------------------------

TEST_F(PcModelTest, TheTimerTicksEvery54point9msThroughTheBiosHandler) {
  Counter user_tick;
  user_tick.previous = model.vector(0x1C);
  // The BIOS's handler for interrupt 08h calls 1Ch on every tick, so this hook counts along
  // without touching the timer's own vector.
  model.set_vector(0x1C, model.bind_interrupt_entry(0, count_and_chain, &user_tick));
  const std::uint32_t start = model.peek32(tick_counter);
  model.idle_for(s_to_us(10));
  // 10 s is 182.07 turns of 54925 us, and the unfinished one does not count.
  EXPECT_EQ(model.peek32(tick_counter) - start, 182u) << "10 s of 18.2065 ticks";
  EXPECT_EQ(model.irq_count(0), 182u);
  EXPECT_EQ(user_tick.calls, 182);
  EXPECT_EQ(model.pic().in_service(), 0) << "the BIOS acknowledged each tick";

  // The count wraps at midnight, and the BIOS notes it.
  model.poke32(tick_counter, bios_data::ticks_per_day - 1);
  // One full turn contains exactly one tick wherever in the turn the wait starts. It takes the
  // count from the last value of the day to 0.
  model.idle_for(tick_us);
  EXPECT_EQ(model.peek32(tick_counter), 0u);
  EXPECT_EQ(model.read8(bios_data::segment, bios_data::timer_midnight), 1);
}

TEST_F(PcModelTest, InterruptsWaitForTheFlagAndTicksAreLostWhileItStaysClear) {
  model.disable_interrupts();
  const std::uint32_t start = model.peek32(tick_counter);
  // 500 ms is 9.1 turns, but the controller has a single request bit for the timer, so nine turns
  // leave one request.
  model.execute_for(ms_to_us(500));
  EXPECT_EQ(model.peek32(tick_counter), start) << "no tick while interrupts are disabled";
  // The waiting tick is served inside this call, before the next line reads the counter.
  model.enable_interrupts();
  EXPECT_EQ(model.peek32(tick_counter), start + 1)
      << "one request was kept; the other eight turns are lost, as on a PC";

  // The mask holds a request back too, until it is cleared.
  model.out8(pc::pic::master_mask, std::uint8_t(model.in8(pc::pic::master_mask) | 1));
  // Three turns pass here, and again just one request is kept.
  model.idle_for(ms_to_us(200));
  EXPECT_EQ(model.peek32(tick_counter), start + 1);
  model.out8(pc::pic::master_mask, std::uint8_t(model.in8(pc::pic::master_mask) & ~1));
  EXPECT_EQ(model.peek32(tick_counter), start + 2) << "delivered when unmasked";
}

// A timer hook that spins 200 ms with interrupts enabled in its first call,
// and calls the BIOS's handler (which ends the interrupt at the 8259) before
// or after that.
struct NestingHook {
  PcModel* model;
  FarPointer previous;
  int depth = 0;
  // The largest depth reached: 1 if no call interrupted another, 2 if a tick arrived during the
  // spin.
  int deepest = 0;
  int calls = 0;
  // Chooses whether the BIOS's handler, and with it the end of interrupt, runs before the spin or
  // after it.
  bool acknowledge_first = false;
};
InterruptAction nesting_timer(void* context, Registers& r) {
  auto& hook = *static_cast<NestingHook*>(context);
  ++hook.calls;
  // The BIOS's handler works on a copy, so nothing it leaves in the registers reaches the
  // interrupted program.
  Registers copy = r;
  if (hook.acknowledge_first) hook.model->call_handler(hook.previous, copy);
  ++hook.depth;
  hook.deepest = std::max(hook.deepest, hook.depth);
  // Later calls do not spin. If they did, ticks would keep nesting inside one another.
  if (hook.calls == 1) {
    hook.model->enable_interrupts();
    hook.model->spin(200'000);  // 200 ms, four turns of the timer
  }
  --hook.depth;
  if (!hook.acknowledge_first) hook.model->call_handler(hook.previous, copy);
  return InterruptAction::return_to_caller();
}

TEST_F(PcModelTest, AHandlerThatEnablesInterruptsIsInterruptedOnlyAfterTheEndOfInterrupt) {
  for (bool acknowledge_first : {false, true}) {
    NestingHook hook{&model, model.vector(0x08)};
    hook.acknowledge_first = acknowledge_first;
    model.set_vector(0x08, model.bind_interrupt_entry(2, nesting_timer, &hook));
    model.idle_for(tick_us + 1);
    // The hook is local to this pass of the loop, so the vector has to stop pointing at it before
    // the pass ends.
    model.set_vector(0x08, hook.previous);
    // Acknowledged first, the three ticks of the spin nest in it; else one
    // request waits (the others are lost) and comes after it.
    EXPECT_EQ(hook.deepest, acknowledge_first ? 2 : 1) << acknowledge_first;
    // 200 ms holds 3.6 turns, so three ticks join the first and make 4 calls. The depth stays at 2
    // because each nested call is over before the next tick.
    EXPECT_EQ(hook.calls, acknowledge_first ? 4 : 2) << acknowledge_first;
  }
}

// --- Virtual time: the delay loop and polling -------------------------------------------

TEST_F(PcModelTest, TheDelayLoopTakesItsStepsAtTheModelsSpeed) {
  const micros start = world.now_us();
  // The default speed is 1000 steps per millisecond, so one step is one microsecond.
  model.spin(50'000);
  EXPECT_EQ(world.now_us() - start, ms_to_us(50));
  // No steps take no time; 0 is not a full round of the counter.
  model.spin(0);
  EXPECT_EQ(world.now_us() - start, ms_to_us(50));

  PcModel slow(world, {.loops_per_ms = 3});
  const micros before = world.now_us();
  for (int i = 0; i < 10; ++i) slow.spin(1);  // a third of a millisecond each
  // One step takes 333.33 us. Dropping the fraction each time would give 3330 instead of 3333.
  EXPECT_EQ(world.now_us() - before, 3333) << "parts of a microsecond are carried";
}

TEST_F(PcModelTest, TheDelayLoopDoesNotCountTheTimeHandlersTake) {
  NestingHook hook{&model, model.vector(0x08)};
  hook.acknowledge_first = true;
  // The first tick's handler spins 200 ms: a spin that sees that tick takes
  // that much longer.
  model.set_vector(0x08, model.bind_interrupt_entry(2, nesting_timer, &hook));
  const micros start = world.now_us();
  const micros next_tick = model.timer().next_turn_us();
  model.spin(std::uint32_t(next_tick - start + 1000));  // past one tick
  model.set_vector(0x08, hook.previous);
  // The extra 1000 us tell the two behaviours apart. If the handler's 200 ms counted as steps, the
  // loop would end as soon as the handler returned, 1 ms short of this bound.
  EXPECT_GE(world.now_us() - start, next_tick - start + 1000 + ms_to_us(200));
}

TEST_F(PcModelTest, CalibrationAgainstTheTickCounter) {
  // The first wait starts somewhere within a turn, so its count says little; it brings the loop to
  // an edge from which the second wait measures a whole turn. The limit of 20 * 65536 steps is far
  // above one turn.
  const std::uint32_t to_edge = model.spin_until_changed(tick_counter, 20u * 65536);
  EXPECT_LT(to_edge, 54926u);
  const std::uint32_t per_tick = model.spin_until_changed(tick_counter, 20u * 65536);
  EXPECT_GE(per_tick, 54925u);
  EXPECT_LE(per_tick, 54926u);
  // The loops per millisecond a program derives (count x 67 / 3680): the
  // model's own 1000, or just below it for the shorter of the turns.
  EXPECT_GE(per_tick * 67u / 3680u, 999u);
  // Integer division decides between the two: 54925 * 67 / 3680 is 999.99 and gives 999, while
  // 54926 gives 1000.01 and so 1000.
  EXPECT_LE(per_tick * 67u / 3680u, 1000u);

  // With interrupts disabled the counter never moves: all steps run.
  model.disable_interrupts();
  const micros start = world.now_us();
  // When nothing changes, the limit itself comes back, so a caller can tell a stopped counter by
  // it.
  EXPECT_EQ(model.spin_until_changed(tick_counter, 300'000), 300'000u);
  EXPECT_EQ(world.now_us() - start, ms_to_us(300));
  model.enable_interrupts();
}

TEST_F(PcModelTest, PollingTheTickCounterPassesTimeToTheNextEvent) {
  // Virtual time does not pass on its own while a program loops on a read. The model moves it on
  // when the same read is repeated at the same moment, or the loop below would never end.
  const std::uint16_t start = model.read16(bios_data::segment, bios_data::timer_ticks);
  int reads = 1;
  while (model.read16(bios_data::segment, bios_data::timer_ticks) == start) ++reads;
  EXPECT_GE(reads, 2);
  EXPECT_LE(reads, 10) << "a turn per event or quantum, not per microsecond";
  EXPECT_EQ(world.now_us(), tick_us) << "it ends at the tick";

  // A read that is not a repeat at the same moment takes no time.
  const micros before = world.now_us();
  // Each of these two differs from the read just before it, so neither looks like polling.
  model.read16(bios_data::segment, bios_data::timer_ticks + 2);
  model.read8(bios_data::segment, bios_data::timer_ticks);
  EXPECT_EQ(world.now_us(), before);
}

// --- The speaker and the CRT controller -------------------------------------------------

TEST_F(PcModelTest, TonesOfTimerChannel2AreRecorded) {
  namespace pit = pc::pit;
  // The timer takes the divisor as two writes to one port, low byte first, after the control byte
  // announces them. The read of the speaker port keeps its other bits while the lowest two, gate
  // and output, are set.
  auto speaker_on = [&](std::uint16_t divisor) {
    model.out8(pit::control, pit::channel2_square_wave);
    model.out8(pit::channel2, std::uint8_t(divisor));
    model.out8(pit::channel2, std::uint8_t(divisor >> 8));
    model.out8(pit::speaker_port, std::uint8_t(model.in8(pit::speaker_port) | 3));
  };
  auto speaker_off = [&] {
    model.out8(pit::speaker_port, std::uint8_t(model.in8(pit::speaker_port) & ~3));
  };
  const micros start = world.now_us();
  speaker_on(596);  // 2000 Hz
  model.spin(500'000);
  speaker_off();
  // The pause separates the tones: each runs from switching on to switching off.
  model.spin(10'000);
  speaker_on(1193);
  model.spin(50'000);
  speaker_off();
  // Fatal on failure, since the lines below index the list.
  ASSERT_EQ(model.timer().tones().size(), 2u);
  const Tone& first = model.timer().tones()[0];
  EXPECT_EQ(first.divisor, 596);
  // 1193182 / 596 is 2001.98 Hz, so the nominal 2000 Hz is not met exactly.
  EXPECT_NEAR(first.frequency_hz(), 2002.0, 0.1);
  EXPECT_EQ(first.start_us, start);
  EXPECT_EQ(first.length_us, ms_to_us(500));
  EXPECT_EQ(model.timer().tones()[1].divisor, 1193);
  EXPECT_EQ(model.timer().tones()[1].length_us, ms_to_us(50));
  EXPECT_FALSE(model.timer().sounding());
  EXPECT_THROW(model.out8(pit::control, 0x36), PcModelFault) << "channel 0 is the BIOS's";
}

TEST_F(PcModelTest, TheCrtControllersCursorRegistersAndStatusPort) {
  // The port comes from the BIOS data area, as a program would find it: 3D4h here, with the data
  // register at the next port.
  const std::uint16_t index = model.read16(bios_data::segment, bios_data::crtc_port);
  model.out8(index, 0x0E);
  model.out8(std::uint16_t(index + 1), 0x07);
  // The low byte, 0Fh, goes to the index port and the high byte, D0h, to the data port.
  model.out16(index, 0xD00F);  // index and data in one word
  // 07D0h is 2000, or 25 * 80: the first cell below the visible screen.
  EXPECT_EQ(model.crtc().cursor_location(), 0x07D0);
  model.out8(index, 0x0A);
  EXPECT_EQ(model.in8(std::uint16_t(index + 1)), 0x06);
  EXPECT_EQ(model.crtc().cursor_shape(), 0x0607);
  // A wait for the end of a retrace and the start of the next one ends.
  const std::uint16_t status = std::uint16_t(index + 6);
  int reads = 0;
  while (model.in8(status) & 1) ++reads;
  while (!(model.in8(status) & 1)) ++reads;
  // Just the turns that had to wait are counted. The bit has to change as the port is read, or one
  // of the two loops would hang.
  EXPECT_LE(reads, 2);
  EXPECT_THROW(model.in8(0x3B5), PcModelFault) << "no monochrome adapter beside the colour one";
}

// --- Tasks -----------------------------------------------------------------------------

struct TaskLog {
  PcModel* model;
  std::string trace;
  // This field and the next start with values the tests do not expect, so a task that never got to
  // set them is noticed.
  bool flag_inside = true;
  int depth_inside = -1;
};

// The task writes a, c and e; the test writes b and d between its resumptions, so the finished
// string shows that control really alternated.
void stepping_task(void* argument) {
  auto& log = *static_cast<TaskLog*>(argument);
  log.trace += 'a';
  log.model->disable_interrupts();
  log.model->suspend_task();
  // Read straight after the resumption, before anything in the task could change the flag.
  log.flag_inside = log.model->interrupts_enabled();
  log.trace += 'c';
  log.model->suspend_task();
  log.trace += 'e';
}

TEST_F(PcModelTest, ATaskRunsSuspendsAndResumesWithItsOwnInterruptFlag) {
  TaskLog log{&model, "", true, -1};
  std::uint8_t stack[512];
  // The task starts at once and runs until it first suspends, and that is when this call returns.
  EXPECT_EQ(model.start_task(stack, sizeof stack, stepping_task, &log), pc::TaskOutcome::suspended);
  EXPECT_TRUE(model.task_suspended());
  EXPECT_TRUE(model.interrupts_enabled()) << "the task's cli stays with the task";
  log.trace += 'b';
  EXPECT_EQ(model.resume_task(), pc::TaskOutcome::suspended);
  EXPECT_FALSE(log.flag_inside) << "the task resumed with interrupts disabled, as it left";
  log.trace += 'd';
  EXPECT_EQ(model.resume_task(), pc::TaskOutcome::finished);
  EXPECT_FALSE(model.task_suspended());
  EXPECT_EQ(log.trace, "abcde");
  // With the task finished there is nothing to resume, and the test itself is not a task that
  // could suspend.
  EXPECT_THROW(model.resume_task(), PcModelFault);
  EXPECT_THROW(model.suspend_task(), PcModelFault);
}

// A task that the timer resumes: it runs inside the interrupt, and timer
// interrupts reach it while it waits on its own stack.
struct ResumingHook {
  PcModel* model;
  FarPointer previous;
  int resumed = 0;
};
InterruptAction resuming_timer(void* context, Registers& r) {
  auto& hook = *static_cast<ResumingHook*>(context);
  Registers copy = r;
  // The BIOS's handler goes first because it ends the interrupt at the 8259. Otherwise the timer
  // level would stay in service and no tick could reach the task while it runs.
  hook.model->call_handler(hook.previous, copy);
  // False while the task is running and after it has finished, so ticks that nest inside the task
  // do not resume it a second time.
  if (hook.model->task_suspended()) {
    ++hook.resumed;
    hook.model->resume_task();
  }
  return InterruptAction::return_to_caller();
}
void waiting_task(void* argument) {
  auto& log = *static_cast<TaskLog*>(argument);
  // Suspending at once leaves the rest of the task to the timer: what follows runs inside an
  // interrupt.
  log.model->suspend_task();
  log.depth_inside = log.model->interrupt_depth();
  log.model->enable_interrupts();
  const std::uint32_t start = log.model->peek32(tick_counter);
  log.model->spin(300'000);
  // 300 ms is 5.46 turns, which gives 5 ticks.
  log.trace = std::to_string(log.model->peek32(tick_counter) - start) + " ticks";
}

TEST_F(PcModelTest, ATaskResumedByTheTimerRunsInsideTheInterrupt) {
  ResumingHook hook{&model, model.vector(0x08)};
  model.set_vector(0x08, model.bind_interrupt_entry(3, resuming_timer, &hook));
  TaskLog log{&model, "", true, -1};
  std::uint8_t stack[512];
  EXPECT_EQ(model.start_task(stack, sizeof stack, waiting_task, &log), pc::TaskOutcome::suspended);
  model.idle_for(s_to_us(1));
  model.set_vector(0x08, hook.previous);
  // The second brings many more ticks, but after the first the task is no longer suspended.
  EXPECT_EQ(hook.resumed, 1);
  EXPECT_EQ(log.depth_inside, 1);
  EXPECT_EQ(log.trace, "5 ticks") << "300 ms of spinning inside the tick that resumed it";
  EXPECT_FALSE(model.task_suspended());
}

// Sets the flag from its destructor, which shows that the stack it lives on was unwound and not
// just dropped.
struct Unwound {
  bool* flag;
  ~Unwound() { *flag = true; }
};

TEST_F(PcModelTest, ATaskStillSuspendedWhenTheModelGoesIsUnwound) {
  // Declared outside the block so that it outlives the model, whose destruction sets it.
  bool unwound = false;
  {
    PcModel local(world);
    // The task is a plain function with one pointer argument, so its lambda cannot capture and
    // gets what it needs through this structure.
    struct Guarded {
      PcModel* model;
      bool* unwound;
    } guarded{&local, &unwound};
    std::uint8_t stack[512];
    local.start_task(
        stack, sizeof stack,
        [](void* argument) {
          auto& g = *static_cast<Guarded*>(argument);
          // Built before the suspension, so its destructor is still due when the model goes.
          Unwound guard{g.unwound};
          g.model->suspend_task();
          ADD_FAILURE() << "resumed";
        },
        &guarded);
    EXPECT_TRUE(local.task_suspended());
  }
  // The block has ended and the model with it. The flag is set although the task never ran past
  // its suspension.
  EXPECT_TRUE(unwound);
}

TEST_F(PcModelTest, TasksRunOnVirtualWorldMachinesToo) {
  std::string trace;
  struct Context {
    PcModel* model;
    std::string* trace;
  } context{&model, &trace};
  world.spawn("program", [&] {
    std::uint8_t stack[512];
    model.start_task(
        stack, sizeof stack,
        [](void* argument) {
          auto& c = *static_cast<Context*>(argument);
          c.model->spin(1'000'000);  // waits in the world on the task's fiber
          *c.trace += "spun ";
          c.model->suspend_task();
          *c.trace += "resumed";
        },
        &context);
    trace += "suspended ";
    // The task stays suspended while the program waits, then finishes inside the resumption below.
    model.idle_for(ms_to_us(10));
    model.resume_task();
  });
  // Finishing shows that the wait made inside the task woke up again and left nothing blocked.
  EXPECT_EQ(world.run(), loop::RunStatus::finished);
  EXPECT_EQ(trace, "spun suspended resumed");
  EXPECT_EQ(world.now_us(), s_to_us(1) + ms_to_us(10));
}

}  // namespace
}  // namespace qrv::testing
