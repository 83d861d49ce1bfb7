// The status file of a running station, on virtual time: two whole stations
// exchange an upload while a watcher reads both status files as often as a
// user could, and sees each phase, the progress of the transfer, the last
// call, the forecast of the scans and the stop; and qrv-msg, run beside the
// station during its call, reports the call and leaves its file alone.
#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "hosted/clock.h"
#include "hosted/station_lock.h"
#include "hosted/station_status.h"
#include "testing/station_harness.h"
#include "testing/station_rig.h"
#include "tools/qrv-msg/msg_command.h"

namespace qrv::win::testing {
namespace {

using engine::testing::message_file;
using hosted::parse_station_status;
using hosted::status_value;
using hosted::StatusFields;

// Each content of a status file that differed from the one before, with the
// virtual time it was first seen.
struct Seen {
  loop::micros at_us;
  StatusFields fields;
  std::string value(const char* key) const { return status_value(fields, key); }
};

class StatusFileTest : public ::testing::Test {
 protected:
  // Reads both files every 200 ms of virtual time until `until_us`.
  void watch(loop::micros until_us) {
    world_.spawn("watcher", [this, until_us] {
      while (world_.now_us() < until_us) {
        look(*a_, seen_a_);
        look(*b_, seen_b_);
        world_.sleep_for(loop::ms_to_us(200));
      }
    });
  }
  void look(const StationRig& rig, std::vector<Seen>& seen) {
    if (!rig.dir().has(hosted::station_status_name)) return;
    const std::string text = rig.dir().read(hosted::station_status_name);
    StatusFields fields = parse_station_status(text);
    // Only "updated" changing is no change of what the station does.
    StatusFields without_time = fields;
    std::erase_if(without_time, [](const auto& f) { return f.first == "updated"; });
    if (!seen.empty()) {
      StatusFields last = seen.back().fields;
      std::erase_if(last, [](const auto& f) { return f.first == "updated"; });
      if (last == without_time) return;
    }
    seen.push_back({world_.now_us(), std::move(fields)});
  }
  // The local time of the world at a virtual time, as the file writes it.
  std::string local_at(loop::micros at_us) const {
    const loop::LocalTime start = loop::VirtualWorld::Options{}.start_time;
    return hosted::format_local_time(
        hosted::local_time_of(hosted::local_seconds(start) + at_us / 1'000'000));
  }
  static const Seen* first_where(const std::vector<Seen>& seen, const char* key,
                                 const std::string& value) {
    for (const Seen& s : seen) {
      if (s.value(key) == value) return &s;
    }
    return nullptr;
  }

  StationPair pair_{{.seed = loop::test_seed(31)}};
  loop::VirtualWorld& world_ = pair_.world;
  std::unique_ptr<StationRig>& a_ = pair_.a;
  std::unique_ptr<StationRig>& b_ = pair_.b;
  std::vector<Seen> seen_a_, seen_b_;
};

TEST_F(StatusFileTest, FollowsBothStationsThroughACall) {
  // 300 header bytes and 40000 of content: 315 blocks, six windows of 48 and a part.
  const std::string upload =
      message_file({.number = "200", .log_label = "WEEKLY", .content = std::string(40000, 'w')});
  a_->dir().write("O1", upload);
  watch(loop::s_to_us(300));
  a_->start();
  b_->start();
  world_.run_for(loop::s_to_us(300));
  const std::string report = "\nA:\n" + a_->console() + "\nB:\n" + b_->console();
  ASSERT_FALSE(a_->dir().has("O1")) << report;
  ASSERT_TRUE(b_->dir().has("I0000")) << report;
  ASSERT_FALSE(seen_a_.empty());

  // Starting, then idle with the forecast of the scans: the first new-files
  // scan comes 15 s after the start-up, the full scan 66 s after it.
  EXPECT_EQ(seen_a_[0].value("state"), "starting");
  EXPECT_EQ(seen_a_[0].value("format"), "1");
  const auto started = work_of(a_->work, Work::started);
  ASSERT_EQ(started.size(), 1u);
  const Seen* idle = first_where(seen_a_, "state", "idle");
  ASSERT_NE(idle, nullptr);
  EXPECT_EQ(idle->value("next_new_scan"), local_at(started[0].at_us + loop::s_to_us(15)));
  EXPECT_EQ(idle->value("next_full_scan"), local_at(started[0].at_us + loop::s_to_us(66)));
  EXPECT_EQ(idle->value("started"), local_at(loop::s_to_us(1))) << "the first tick";
  const auto scans = work_of(a_->work, Work::scan_new);
  ASSERT_FALSE(scans.empty());
  EXPECT_EQ(local_at(scans[0].at_us), idle->value("next_new_scan")) << "the forecast held";

  // A's call: what it sends and how far it has got.
  const Seen* calling = first_where(seen_a_, "state", "call");
  ASSERT_NE(calling, nullptr) << report;
  EXPECT_EQ(calling->value("call"), "originating");
  EXPECT_EQ(calling->value("queue_file"), "O1");
  EXPECT_EQ(calling->value("number"), "200");
  EXPECT_EQ(calling->value("request"), "upload");
  EXPECT_EQ(calling->value("label"), "WEEKLY");
  std::vector<int> blocks;
  for (const Seen& s : seen_a_) {
    if (s.value("transfer") != "sending") continue;
    EXPECT_EQ(s.value("file"), "O1");
    EXPECT_EQ(s.value("window"), "48");
    EXPECT_EQ(s.value("blocks_total"), "315");
    blocks.push_back(std::stoi(s.value("blocks")));
    if (blocks.back() > 0) {
      EXPECT_GT(std::stoi(s.value("bytes_per_second")), 0);
      EXPECT_FALSE(s.value("seconds_left").empty());
    }
  }
  ASSERT_GE(blocks.size(), 3u) << "the watcher saw the transfer go on";
  EXPECT_TRUE(std::is_sorted(blocks.begin(), blocks.end()));
  EXPECT_EQ(blocks.front(), 0);
  EXPECT_GT(blocks.back(), 0);
  EXPECT_LT(blocks.back(), 315);
  const Seen* sent = first_where(seen_a_, "transfer", "sent");
  ASSERT_NE(sent, nullptr);
  EXPECT_EQ(sent->value("blocks"), "315");

  // Once over: idle again, with the call as the last one.
  const Seen& last_a = seen_a_.back();
  EXPECT_EQ(last_a.value("state"), "idle");
  EXPECT_EQ(last_a.value("transfer"), "");
  EXPECT_EQ(last_a.value("last_call"), "originating");
  EXPECT_EQ(last_a.value("last_call_file"), "O1");
  EXPECT_EQ(last_a.value("last_call_number"), "200");
  EXPECT_EQ(last_a.value("last_call_result"), "delivered");

  // B answered: it received into its first incoming file.
  const Seen* answering = first_where(seen_b_, "call", "answering");
  ASSERT_NE(answering, nullptr);
  EXPECT_EQ(answering->value("queue_file"), "");
  const Seen* receiving = first_where(seen_b_, "transfer", "receiving");
  ASSERT_NE(receiving, nullptr);
  EXPECT_EQ(receiving->value("file"), "I0000");
  EXPECT_EQ(receiving->value("blocks_total"), "") << "a receiver cannot know it";
  EXPECT_EQ(seen_b_.back().value("last_call"), "answering");
  EXPECT_EQ(seen_b_.back().value("last_call_file"), "I0000");
  EXPECT_EQ(seen_b_.back().value("last_call_result"), "received");

  // During the transfer the file was written about once a second, not at
  // every window: 315 blocks at 14400 bit/s take some 30 s.
  const std::uint32_t writes = a_->station().platform().status().writes();
  EXPECT_LT(writes, 60u) << writes;

  a_->close_and_finish();
  EXPECT_EQ(
      status_value(parse_station_status(a_->dir().read(hosted::station_status_name)), "state"),
      "stopped");
  b_->close_and_finish();
}

TEST_F(StatusFileTest, FailedDialIsTheLastCall) {
  a_->dir().write("O1", message_file({.number = "300"}));  // nobody has 300
  watch(loop::s_to_us(60));
  a_->start();
  world_.run_for(loop::s_to_us(60));
  ASSERT_FALSE(seen_a_.empty());
  const Seen* ended = first_where(seen_a_, "last_call_result", "no connection");
  ASSERT_NE(ended, nullptr) << a_->console();
  EXPECT_EQ(ended->value("last_call_file"), "O1");
  EXPECT_EQ(ended->value("last_call_number"), "300");
  EXPECT_EQ(ended->value("state"), "idle");
  a_->close_and_finish();
}

TEST_F(StatusFileTest, AStatusFileThatCannotBeWrittenIsToldOnceAndChangesNothingElse) {
  // A directory where the file would go: every write fails.
  a_->dir().write(std::string(hosted::station_status_name) + "/x", "");
  // Ports as fast as the line, so that no notice says otherwise.
  SetupSpec fast;
  fast.rate = 38400;
  a_->dir().write("setup", setup_file(fast));
  b_->dir().write("setup", setup_file(fast));
  a_->dir().write("O1", message_file({.number = "200", .content = std::string(3000, 'x')}));
  a_->start();
  b_->start();
  world_.run_for(loop::s_to_us(120));
  ASSERT_EQ(work_of(a_->work, Work::started).size(), 1u) << a_->console();
  EXPECT_FALSE(a_->dir().has("O1")) << "delivered all the same\n" << a_->console();
  ASSERT_EQ(a_->notices.size(), 1u);
  EXPECT_EQ(a_->notices[0].rfind("status file not written: ", 0), 0u) << a_->notices[0];
  EXPECT_EQ(a_->station().platform().status().writes(), 0u);
  EXPECT_TRUE(b_->notices.empty());
  a_->close_and_finish();
  b_->close_and_finish();
}

// qrv-msg in the station's directory during its call, as a user runs it
// from another terminal while qrvw (which holds the directory's lock) runs.
struct MsgRun {
  int status;
  std::string out, err;
};
MsgRun run_msg(const std::string& dir, std::vector<std::string> args, const loop::LocalTime& now) {
  args.insert(args.begin(), {"--dir", dir});
  std::istringstream in;
  std::ostringstream out, err;
  const int status = tools::run_msg_tool(args, in, out, err, now);
  return {status, out.str(), err.str()};
}

TEST_F(StatusFileTest, QrvMsgSeesTheCallAndLeavesItsFileAlone) {
  const std::string upload =
      message_file({.number = "200", .log_label = "WEEKLY", .content = std::string(40000, 'w')});
  a_->dir().write("O1", upload);
  hosted::StationLock lock;  // as qrvw takes it before it starts
  ASSERT_EQ(lock.acquire(a_->dir().path()), "");
  MsgRun status, cancel, retry, list;
  bool looked = false;
  world_.spawn("user", [&] {
    // Once the transfer is well under way.
    while (!looked && world_.now_us() < loop::s_to_us(200)) {
      world_.sleep_for(loop::ms_to_us(500));
      const StatusFields f = parse_station_status(a_->dir().read(hosted::station_status_name));
      if (status_value(f, "transfer") != "sending" || status_value(f, "blocks") == "0") continue;
      const loop::LocalTime now = world_.local_time();
      status = run_msg(a_->dir().path(), {"status", "--json"}, now);
      cancel = run_msg(a_->dir().path(), {"cancel", "O1"}, now);
      retry = run_msg(a_->dir().path(), {"retry", "O1"}, now);
      list = run_msg(a_->dir().path(), {"list"}, now);
      looked = true;
    }
  });
  a_->start();
  b_->start();
  world_.run_for(loop::s_to_us(300));
  const std::string report = "\nA:\n" + a_->console() + "\nB:\n" + b_->console();
  ASSERT_TRUE(looked) << report;

  EXPECT_EQ(status.status, 0) << status.err;
  EXPECT_NE(status.out.find("\"running\": true"), std::string::npos) << status.out;
  EXPECT_NE(status.out.find("\"transfer\": \"sending\""), std::string::npos) << status.out;
  EXPECT_NE(status.out.find("\"queue_file\": \"O1\""), std::string::npos) << status.out;
  EXPECT_NE(status.out.find("\"blocks_total\": \"315\""), std::string::npos) << status.out;
  for (const MsgRun* refused : {&cancel, &retry}) {
    EXPECT_EQ(refused->status, 1);
    EXPECT_NE(refused->err.find("O1 is in a call of the running station now (to 200"),
              std::string::npos)
        << refused->err;
  }
  EXPECT_NE(list.out.find("O1 "), std::string::npos) << list.out;
  // The call went on undisturbed and delivered the file whole.
  EXPECT_FALSE(a_->dir().has("O1")) << report;
  ASSERT_TRUE(b_->dir().has("I0000")) << report;
  EXPECT_EQ(b_->dir().read("I0000").substr(300, 40000), upload.substr(300)) << report;
  a_->close_and_finish();
  b_->close_and_finish();
  // Stopped, but the lock is still held here: status tells it by the lock.
  lock.release();
  const MsgRun after = run_msg(a_->dir().path(), {"status"}, world_.local_time());
  EXPECT_EQ(after.out.rfind("station    not running; the last station here stopped at ", 0), 0u)
      << after.out;
}

}  // namespace
}  // namespace qrv::win::testing
