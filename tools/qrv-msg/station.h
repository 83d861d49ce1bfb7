// A station directory as qrv-msg sees it: through the same DOS names and the
// same engine readers as the station that works in it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/engine.h"
#include "hosted/host_files.h"
#include "platform/dosfs/dos_fs.h"
#include "platform/loop/loop.h"
#include "tools/common/tool_platform.h"
#include "tools/qrv-msg/message_file.h"

namespace qrv::tools {

class StationDir {
 public:
  StationDir(std::string dir, const loop::LocalTime& now);

  bool valid() const { return fs_.valid(); }
  const std::string& dir() const { return dir_; }
  engine::Engine& engine() { return *engine_; }
  engine::DosDateTime now() const;
  const loop::LocalTime& local_now() const { return now_; }

  // The host path of an existing file or directory named by a DOS path
  // (found without regard to case), or "" when there is none.
  std::string existing(std::string_view dos_path);
  // The host path of `rel` (host spelling) below the station directory.
  std::string host(std::string_view rel) const;
  // How a file below the directory is named in messages.
  std::string shown(std::string_view rel) const;

 private:
  std::string dir_;
  dosfs::DosFs fs_;
  hosted::HostFiles files_;
  ToolPlatform platform_;
  std::unique_ptr<engine::Engine> engine_;
  loop::LocalTime now_;
};

// One queued file, as the queue scan sees it.
struct QueueEntry {
  std::string name;
  std::uint32_t size = 0;
  bool message = false;  // carries the magic
  bool download = false;
  std::string number;  // trailing blanks removed, as dialled
  std::string kind;
  engine::DosDateTime send_after = 0;
  std::uint8_t attempt_state = 0;
  std::string label;      // what send.log will show: the log label, or the wanted file
  bool due_now = false;   // the next full scan takes it (a new-files scan too, untried)
  std::string next_scan;  // which scan takes it, or why none does
  std::string damage;     // what is wrong with a message file, or ""

  int attempts_left() const { return attempt_state & engine::MessageHeader::attempts_mask; }
  bool tried() const { return (attempt_state & engine::MessageHeader::tried_flag) != 0; }
};

// The files the queue scan finds ("O*.", ordinary files, in its order). A
// damaged file is listed like the others, with what is wrong in `damage`
// (format_queue marks its row).
std::vector<QueueEntry> list_queue(StationDir& station);

// Which queued files a listing shows: all, or those of one number, those due
// now, those whose call has failed at least once; every filter given must
// hold.
struct QueueFilter {
  std::string number;  // "" for every number
  bool due = false;
  bool failed = false;

  bool any() const { return !number.empty() || due || failed; }
  bool admits(const QueueEntry& entry) const;
};

// The table of the files the filter admits, and a count line: how many there
// are, and of how many in the queue when the filter left some out.
std::string format_queue(const std::vector<QueueEntry>& entries, const QueueFilter& filter = {});
std::string queue_json(const std::vector<QueueEntry>& entries, const QueueFilter& filter = {});

// One incoming file ("I" and four digits), as the station left it.
struct IncomingEntry {
  std::string name;
  MessageFields fields;
};
// The incoming files in the order of their names.
std::vector<IncomingEntry> list_incoming(StationDir& station);
std::string format_incoming(const std::vector<IncomingEntry>& entries);
std::string incoming_json(const std::vector<IncomingEntry>& entries);

// Puts `bytes` into the queue under `name`, or under a fresh name ("O" and
// seven digits, after the highest such name present) when `name` is empty.
// Never replaces a file, and never takes the name `busy` (the file a running
// station is in a call with: it deletes or changes that name when the call
// ends). "" on success, with the name in `chosen`.
std::string add_to_queue(StationDir& station, const std::string& name, std::string_view bytes,
                         std::string& chosen, const std::string& busy = "");

// The queue file a user names, checked: a DOS name "O" and up to seven more
// characters, without extension, of an ordinary file in the directory. "" with
// its DOS name and host path, else the reason.
std::string find_queue_file(StationDir& station, const std::string& name, std::string& dos_name,
                            std::string& host_path);

}  // namespace qrv::tools
