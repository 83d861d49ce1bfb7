/*
 * Drives the file primitives of HostFiles over a DosFs rooted in a temporary directory. The tests
 * place files through tree, act on them through files by DOS names, and look at the outcome
 * through tree again, so the primitives do not vouch for themselves. Failure shows as -1, or for a
 * search as a nonzero result, together with a nonzero error word. Handles come from a table of
 * fixed size, so several tests end by expecting none left open.
 */
#include "hosted/host_files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "tests/platform/dosfs/temp_tree.h"

namespace qrv::hosted {
namespace {

namespace dos_error = dosfs::dos_error;
using dosfs::DosFs;
using dosfs::testing::TempTree;
using engine::FindRecord;

class HostFilesTest : public ::testing::Test {
 protected:
  // Like create and close below, for steps that have to succeed. An error fails the test but does
  // not stop it, so the handle returned may still be -1.
  std::int16_t open(const char* path) {
    std::uint16_t error = 0;
    const std::int16_t handle = files.file_open(path, error);
    EXPECT_EQ(error, 0) << path;
    return handle;
  }
  std::int16_t create(const char* path) {
    std::uint16_t error = 0;
    const std::int16_t handle = files.file_create(path, 0, error);
    EXPECT_EQ(error, 0) << path;
    return handle;
  }
  void close(std::int16_t handle) {
    std::uint16_t error = 0;
    EXPECT_EQ(files.file_close(handle, error), 0);
    EXPECT_EQ(error, 0);
  }
  // Hands the error word on, since its caller expects a refusal. The length passes through a
  // 16-bit cast, so bytes may be at most 65535 long.
  std::int16_t write(std::int16_t handle, const std::string& bytes, std::uint16_t& error) {
    return files.file_write(handle, bytes.data(), std::uint16_t(bytes.size()), error);
  }

  // The order of these members matters: fs takes its root from tree and files works through fs,
  // and C++ builds members in the order of declaration and destroys them in reverse.
  TempTree tree;
  DosFs fs{tree.root().string()};
  HostFiles files{fs};
};

// One session of calls, in order. Each call starts with `error` holding a
// stale nonzero value, so a call that succeeds must clear it and one that
// fails must set it.
TEST_F(HostFilesTest, EveryPrimitiveSetsTheErrorFlag) {
  tree.write("DATA", "hello");
  tree.write("OLD", "old content");
  // The steps share these by reference: the open step sets data, the create step sets fresh, and
  // later steps use them. The steps therefore cannot be reordered or run alone.
  std::int16_t data = -1;
  std::int16_t fresh = -1;
  char buffer[16] = {};
  struct Step {
    const char* what;
    std::function<std::int32_t(std::uint16_t&)> call;
    std::int32_t result;
    bool fails;
  };
  // The position in "hello" runs through the first steps: reading 3 bytes leaves it at 3, asking
  // for 10 gives the 2 that remain, and reading at the end gives 0 without an error. Seeks return
  // the new position, so -2 from 5 gives 3. A count of 40000 is refused because it is above 32767,
  // the largest signed 16-bit value.
  const Step steps[] = {
      {"open a missing file", [&](auto& e) { return files.file_open("NOPE", e); }, -1, true},
      {"open an existing file",
       [&](auto& e) {
         data = files.file_open("data", e);
         // The table needs a fixed result, so whatever handle was given is reduced to 0 for valid
         // and -1 for not.
         return data >= HostFiles::first_handle ? 0 : -1;
       },
       0, false},
      {"read 3 bytes", [&](auto& e) { return files.file_read(data, buffer, 3, e); }, 3, false},
      {"read past the end", [&](auto& e) { return files.file_read(data, buffer, 10, e); }, 2,
       false},
      {"read at the end", [&](auto& e) { return files.file_read(data, buffer, 10, e); }, 0, false},
      {"seek to the end", [&](auto& e) { return files.file_seek(data, 0, 2, e); }, 5, false},
      {"seek back from here", [&](auto& e) { return files.file_seek(data, -2, 1, e); }, 3, false},
      {"seek before the start", [&](auto& e) { return files.file_seek(data, -10, 0, e); }, -1,
       true},
      {"seek with no such origin", [&](auto& e) { return files.file_seek(data, 0, 3, e); }, -1,
       true},
      {"the position stayed",
       [&](auto& e) {
         // The two seeks that failed must leave the position at 3, so the bytes still to be read
         // are "lo".
         const auto n = files.file_read(data, buffer, 10, e);
         return n == 2 && std::memcmp(buffer, "lo", 2) == 0 ? n : -1;
       },
       2, false},
      {"write appends", [&](auto& e) { return files.file_write(data, "!!", 2, e); }, 2, false},
      {"write nothing", [&](auto& e) { return files.file_write(data, "", 0, e); }, 0, false},
      {"commit", [&](auto& e) { return files.file_commit(data, e); }, 0, false},
      {"read more than a 16-bit count holds",
       [&](auto& e) { return files.file_read(data, buffer, 40000, e); }, -1, true},
      {"write more than a 16-bit count holds",
       [&](auto& e) { return files.file_write(data, buffer, 40000, e); }, -1, true},
      {"close", [&](auto& e) { return files.file_close(data, e); }, 0, false},
      {"close again", [&](auto& e) { return files.file_close(data, e); }, -1, true},
      {"read a closed handle", [&](auto& e) { return files.file_read(data, buffer, 1, e); }, -1,
       true},
      {"write a closed handle", [&](auto& e) { return files.file_write(data, "x", 1, e); }, -1,
       true},
      {"seek a closed handle", [&](auto& e) { return files.file_seek(data, 0, 0, e); }, -1, true},
      {"commit a closed handle", [&](auto& e) { return files.file_commit(data, e); }, -1, true},
      {"handle never given", [&](auto& e) { return files.file_read(-1, buffer, 1, e); }, -1, true},
      {"create over an existing file",
       [&](auto& e) {
         fresh = files.file_create("OLD", 0, e);
         return fresh >= HostFiles::first_handle ? 0 : -1;
       },
       0, false},
      {"the created file is empty", [&](auto& e) { return files.file_seek(fresh, 0, 2, e); }, 0,
       false},
      {"read of an empty file", [&](auto& e) { return files.file_read(fresh, buffer, 5, e); }, 0,
       false},
      {"close the created file", [&](auto& e) { return files.file_close(fresh, e); }, 0, false},
      {"create with an invalid name", [&](auto& e) { return files.file_create("BAD*NAME", 0, e); },
       -1, true},
      {"delete a missing file", [&](auto& e) { return files.file_delete("NOPE", e); }, -1, true},
      {"delete a file", [&](auto& e) { return files.file_delete("OLD", e); }, 0, false},
  };
  for (const Step& step : steps) {
    std::uint16_t error = 0xBEEF;
    EXPECT_EQ(step.call(error), step.result) << step.what;
    EXPECT_EQ(error != 0, step.fails) << step.what << " (error " << error << ")";
  }
  // Just the two bytes appended are new. The write of nothing came at position 7, which was
  // already the length, and the refused write left no trace.
  EXPECT_EQ(tree.read("DATA"), "hello!!");
  EXPECT_FALSE(tree.exists("OLD"));
  EXPECT_EQ(files.open_count(), 0u);
}

TEST_F(HostFilesTest, HandleTableIsFixed) {
  tree.write("F", "x");
  std::vector<std::int16_t> handles;
  // One file opened again and again fills every slot, and the handles run up from first_handle
  // without a gap.
  for (std::size_t i = 0; i < HostFiles::handles_max; ++i) handles.push_back(open("F"));
  for (std::size_t i = 0; i < handles.size(); ++i) {
    EXPECT_EQ(handles[i], HostFiles::first_handle + std::int16_t(i));
  }
  EXPECT_EQ(files.open_count(), HostFiles::handles_max);
  std::uint16_t error = 0;
  EXPECT_EQ(files.file_open("F", error), -1);
  EXPECT_EQ(error, dos_error::too_many_open_files);
  // Creating needs a slot as well, so it fails in the same way as opening once the table is full.
  EXPECT_EQ(files.file_create("G", 0, error), -1);
  EXPECT_EQ(error, dos_error::too_many_open_files);
  close(handles[7]);
  // Slot 7 is the only free one, so its number must come back. That makes the entry in handles
  // valid again, and the loop below can close it with the others.
  EXPECT_EQ(open("F"), handles[7]);  // the freed slot is used again
  for (const std::int16_t handle : handles) close(handle);
  EXPECT_EQ(files.open_count(), 0u);
}

// A file the station may only read (a setup file written by root for a
// station that runs as its own user) opens for reading; the handle reads and
// never writes. Run as root, the open for reading and writing succeeds as well,
// so only the handle's refusal to write shows the difference there.
TEST_F(HostFilesTest, OpenForReadingOnlyReadsAFileThatCannotBeWritten) {
  tree.write("SETUP", "read me");
  ASSERT_EQ(::chmod((tree.root() / "SETUP").c_str(), 0444), 0);
  std::uint16_t error = 0xBEEF;
  const std::int16_t handle = files.file_open_read("setup", error);
  ASSERT_EQ(error, 0);
  // Eight zeroed bytes for a read of 7 leave a NUL at the end, which the string built from buffer
  // relies on.
  char buffer[8] = {};
  EXPECT_EQ(files.file_read(handle, buffer, 7, error), 7);
  EXPECT_EQ(std::string(buffer), "read me");
  EXPECT_EQ(write(handle, "x", error), -1);
  EXPECT_NE(error, 0) << "a read-only handle must not write";
  close(handle);
  EXPECT_EQ(tree.read("SETUP"), "read me");
  // Root is not held by the mode bits, so the refusal of file_open, which asks for writing too,
  // can be expected only of other users.
  if (::geteuid() != 0) {
    EXPECT_EQ(files.file_open("setup", error), -1);
    EXPECT_EQ(error, dos_error::access_denied);
  }
  EXPECT_EQ(files.file_open_read("NOSUCH", error), -1);
  EXPECT_EQ(error, dos_error::file_not_found);
  EXPECT_EQ(files.open_count(), 0u);
}

// A write of 0 bytes sets the length to the position, as on DOS: a log cut
// back to its last whole record, and a file grown to a position past its end.
TEST_F(HostFilesTest, WriteOfNothingSetsTheLengthToThePosition) {
  tree.write("LOG", "record 1\nrecord 2 and half");
  const std::int16_t handle = open("LOG");
  std::uint16_t error = 0xBEEF;
  // "record 1\n" is 9 bytes long, so position 9 is where the half record region to be cut begins.
  EXPECT_EQ(files.file_seek(handle, 9, 0, error), 9);
  EXPECT_EQ(files.file_write(handle, "", 0, error), 0);
  EXPECT_EQ(error, 0);
  EXPECT_EQ(tree.read("LOG"), "record 1\n");
  EXPECT_EQ(files.file_seek(handle, 0, 2, error), 9);
  // A seek past the end succeeds. The empty write then grows the file from 9 to 12 bytes, and the
  // gap reads as three NULs.
  EXPECT_EQ(files.file_seek(handle, 12, 0, error), 12);
  EXPECT_EQ(files.file_write(handle, "", 0, error), 0);
  EXPECT_EQ(tree.read("LOG"), std::string("record 1\n") + std::string(3, '\0'));
  close(handle);
}

// A rename moves a file to a name not yet taken, inside the root; it never
// replaces a file and refuses every escape.
TEST_F(HostFilesTest, RenameNeverReplacesAndStaysInside) {
  tree.write("PART.TMP", "whole");
  tree.write("I0001", "older message");
  tree.mkdir("SUB");
  {
    // The enclosing braces close the stream, so the text is on disk before anything reaches for it
    // through the link.
    std::ofstream out(tree.outside() / "SECRET");
    out << "outside";
  }
  tree.symlink((tree.outside() / "SECRET").string(), "LINK");
  struct Case {
    const char* from;
    const char* to;
    std::uint16_t error;
  };
  // The codes tell the reasons apart: access_denied for a name already taken, a directory, a link,
  // or a target given by parent step, leading backslash or drive; path_not_found for a missing
  // directory or a target name that is not a valid DOS name, such as the 11 letters of
  // TOOLONGNAME; file_not_found for a missing source.
  const Case refused[] = {
      {"PART.TMP", "I0001", dos_error::access_denied},
      {"PART.TMP", "i0001", dos_error::access_denied},  // taken under another spelling
      {"NONE", "I0002", dos_error::file_not_found},
      {"SUB", "I0002", dos_error::access_denied},  // a directory
      {"LINK", "I0002", dos_error::access_denied},
      {"PART.TMP", "..\\outside\\I0002", dos_error::access_denied},
      {"PART.TMP", "\\I0002", dos_error::access_denied},
      {"PART.TMP", "C:I0002", dos_error::access_denied},
      {"PART.TMP", "NODIR\\I0002", dos_error::path_not_found},
      {"PART.TMP", "TOOLONGNAME", dos_error::path_not_found},
      {"PART.TMP", "BAD*NAME", dos_error::path_not_found},
  };
  for (const Case& c : refused) {
    std::uint16_t error = 0;
    EXPECT_EQ(files.file_rename(c.from, c.to, error), -1) << c.from << " to " << c.to;
    EXPECT_EQ(error, c.error) << c.from << " to " << c.to;
  }
  std::uint16_t error = 0xBEEF;
  // Succeeds only if the refused renames left PART.TMP in place. The source, too, is found under
  // another spelling.
  EXPECT_EQ(files.file_rename("part.tmp", "I0002", error), 0);
  EXPECT_EQ(error, 0);
  // A rename may move a file into a subdirectory. The dot with no extension behind it is dropped,
  // so the file becomes SUB/I0003.
  EXPECT_EQ(files.file_rename("I0002", "sub\\I0003.", error), 0);
  EXPECT_EQ(error, 0);
  EXPECT_FALSE(tree.exists("PART.TMP"));
  EXPECT_FALSE(tree.exists("I0002"));
  EXPECT_EQ(tree.read("SUB/I0003"), "whole");
  EXPECT_EQ(tree.read("I0001"), "older message");
  EXPECT_EQ(TempTree::read_path(tree.outside() / "SECRET"), "outside");
  EXPECT_EQ(files.open_count(), 0u);
}

// The queue scan's use: search "O*." and delete each file it delivers.
TEST_F(HostFilesTest, SearchWhileDeletingLikeTheQueueScan) {
  // Only OA1 and o12345 should be delivered: the pattern wants an O first, in either case, and no
  // extension. O1 would fit it but is a directory, which a search with attribute 0 leaves out.
  tree.write("OA1", "1");
  tree.write("o12345", "22");
  tree.write("OA1.TXT", "3");
  tree.write("XO1", "4");
  tree.mkdir("O1");
  FindRecord record;
  std::uint16_t error = 0xBEEF;
  std::vector<std::string> seen;
  std::int16_t result = files.find_first("O*.", 0, record, error);
  EXPECT_EQ(result, 0);
  while (error == 0) {
    seen.emplace_back(record.name());
    // A word of its own, because the loop runs on error: a shared one would let the delete decide
    // whether the search goes on.
    std::uint16_t delete_error = 0;
    EXPECT_EQ(files.file_delete(record.name(), delete_error), 0);
    error = 0xBEEF;
    // The search continues from the same record, and has to keep its place although the file it
    // last delivered is gone.
    result = files.find_next(record, error);
  }
  EXPECT_EQ(error, dos_error::no_more_files);
  EXPECT_EQ(result, std::int16_t(dos_error::no_more_files));
  // Comparing the whole vector also fixes the order, the upper-case spelling of o12345, and that
  // no name is skipped or delivered twice.
  EXPECT_EQ(seen, (std::vector<std::string>{"O12345", "OA1"}));
  EXPECT_FALSE(tree.exists("OA1"));
  EXPECT_FALSE(tree.exists("o12345"));
  EXPECT_TRUE(tree.exists("OA1.TXT"));
  EXPECT_TRUE(tree.exists("XO1"));
  // Starts from 0 this time, so the code must come from the call: a search that matches nothing
  // from the start reports no_more_files as well.
  error = 0;
  EXPECT_NE(files.find_first("O*.", 0, record, error), 0);
  EXPECT_EQ(error, dos_error::no_more_files);
}

TEST_F(HostFilesTest, EscapesFailThroughThePrimitives) {
  {
    std::ofstream out(tree.outside() / "SECRET");
    out << "outside";
  }
  tree.symlink((tree.outside() / "SECRET").string(), "LINK");
  // Four ways out of the root: a parent step, a path from the top, a drive letter, and a symbolic
  // link to a file outside. Open, create and delete must each refuse all four; a create that
  // followed the link would empty SECRET, which the check after the loop would show.
  for (const char* path : {"..\\outside\\SECRET", "\\etc\\passwd", "C:\\X", "LINK"}) {
    std::uint16_t error = 0;
    EXPECT_EQ(files.file_open(path, error), -1) << path;
    EXPECT_EQ(error, dos_error::access_denied) << path;
    EXPECT_EQ(files.file_create(path, 0, error), -1) << path;
    EXPECT_EQ(error, dos_error::access_denied) << path;
    EXPECT_EQ(files.file_delete(path, error), -1) << path;
    EXPECT_EQ(error, dos_error::access_denied) << path;
  }
  EXPECT_EQ(TempTree::read_path(tree.outside() / "SECRET"), "outside");
  EXPECT_EQ(files.open_count(), 0u);
}

}  // namespace
}  // namespace qrv::hosted
