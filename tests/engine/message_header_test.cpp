// The header readers and writers, on message files in the station's
// directory.
#include <gtest/gtest.h>

#include <string>

#include "testing/test_platform.h"

namespace qrv::engine::testing {
namespace {

// A message file as the tools outside the stations make it.
class MessageImage {
 public:
  // The default image is a data upload that is due at once: magic, zero send time, three attempts,
  // no download flag, selector 0. The 'c' filler makes a read at a wrong offset visible. The last
  // field ends at byte 237, so a smaller size would let the writes below lengthen the string or
  // throw.
  explicit MessageImage(std::size_t size = 300) : bytes_(size, 'c') {
    put(0, "-cip0-");
    put(6, std::string(4, '\0'));
    put(10, pad("0123456", 20));
    put(30, "DATA  ");
    bytes_[36] = 3;
    put(104, pad("report.dat", 50));
    put(154, pad("guest", 8));
    bytes_[193] = 0;
    bytes_[194] = 0;
    put(225, "REPORT      ");
  }
  // The text must not be longer than the field: the subtraction is unsigned and would wrap to a
  // huge count, which makes the string constructor throw. "guest" in a field of 8 gets three
  // blanks.
  static std::string pad(const std::string& text, std::size_t width) {
    return text + std::string(width - text.size(), ' ');
  }
  // Overwrites in place and returns the image, so that a table row can chain changes. The file
  // keeps its size as long as offset plus text stays inside it. Text with a zero byte has to come
  // as a std::string with a count, since a plain literal would end at the zero.
  MessageImage& put(std::size_t offset, const std::string& text) {
    bytes_.replace(offset, text.size(), text);
    return *this;
  }
  // The offset is not checked, so it must be below the image size.
  MessageImage& byte(std::size_t offset, std::uint8_t value) {
    bytes_[offset] = char(value);
    return *this;
  }
  // This refers into the image. Called on a temporary, the result must be copied or used within
  // the same statement, as the tests here do.
  const std::string& bytes() const { return bytes_; }

 private:
  std::string bytes_;
};

// The top bit is the tried flag and the low seven bits are the attempts left. 0x05 becomes 4 with
// the flag, 0x84, and 0x7F becomes 126 with the flag, 0xFE. The count stops at zero: 0x00 and 0x80
// both give 0x80 instead of wrapping round.
TEST(SpendAttempt, TakesOneAttemptAndSetsTheTriedFlag) {
  struct Case {
    std::uint8_t before, after;
  };
  const Case cases[] = {{0x05, 0x84}, {0x84, 0x83}, {0x81, 0x80}, {0x80, 0x80},
                        {0x00, 0x80}, {0x7F, 0xFE}, {0x01, 0x80}};
  for (const Case& c : cases) EXPECT_EQ(spent_attempt_state(c.before), c.after) << int(c.before);
}

TEST(SpendAttempt, FiveFailuresOnTheFileLeaveNoAttempt) {
  Station s;
  const std::string original = MessageImage().byte(36, 0x05).bytes();
  s.platform.write_host_file("O1", original);
  // Five attempts are used up one by one; the sixth call still succeeds and leaves 0x80 as it is.
  const std::uint8_t expected[] = {0x84, 0x83, 0x82, 0x81, 0x80, 0x80};
  for (std::uint8_t want : expected) {
    ASSERT_EQ(s.engine.spend_attempt("O1"), 0);
    const std::string now = s.platform.read_host_file("O1");
    ASSERT_EQ(now.size(), original.size());
    EXPECT_EQ(std::uint8_t(now[36]), want);
    // Nothing but byte 36 changes.
    EXPECT_EQ(now.substr(0, 36), original.substr(0, 36));
    EXPECT_EQ(now.substr(37), original.substr(37));
  }
  std::uint8_t header[MessageHeader::due_read_size];
  ASSERT_EQ(s.engine.read_due_header("O1", header), 0);
  // Mode 0 accepts files already tried and the time is the latest possible one, so the used-up
  // count is the one thing left that can refuse this file.
  EXPECT_EQ(header_is_due(header, 0, 0xFFFFFFFF), 0) << "never dialled again";
  EXPECT_EQ(s.platform.host_files().open_count(), 0u);
}

TEST(SpendAttempt, AMissingFileIsReported) {
  Station s;
  EXPECT_EQ(s.engine.spend_attempt("O1"), -1);
}

TEST(DueHeader, TheRulesOfTheDueTest) {
  const DosDateTime now = 0x1AB173C0;  // 1993-05-17 14:30:00
  struct Case {
    const char* name;
    MessageImage image;
    // Mode 1 is the scan for new files and passes over a file with the tried flag; mode 0 takes
    // those too. The rows with 0x83 differ in nothing but this.
    std::int16_t mode;
    std::int16_t due;
  };
  std::string at_now(4, '\0'), later_time(4, '\0'), earlier_date_later_time(4, '\0');
  write_le32(reinterpret_cast<std::uint8_t*>(at_now.data()), now);
  write_le32(reinterpret_cast<std::uint8_t*>(later_time.data()), now + 1);
  // The date is in the high half and the time in the low half. 0x1AB0FFFF is the day before with a
  // larger time half than 0x73C0, yet as one 32-bit number it is below `now` and so due. Comparing
  // the halves separately would get this row wrong. `now + 1` is the smallest step later, two
  // seconds in DOS time.
  write_le32(reinterpret_cast<std::uint8_t*>(earlier_date_later_time.data()), 0x1AB0FFFF);
  const Case cases[] = {
      {"send_after zero: at once", MessageImage(), 1, 1},
      {"send_after now: due", MessageImage().put(6, at_now), 1, 1},
      {"send_after a moment later: not yet", MessageImage().put(6, later_time), 0, 0},
      {"an earlier date with a later time: due", MessageImage().put(6, earlier_date_later_time), 0,
       1},
      {"no magic", MessageImage().put(0, "-cip1-"), 0, 0},
      {"no attempts left", MessageImage().byte(36, 0x00), 0, 0},
      {"tried: not in the new-files scan", MessageImage().byte(36, 0x83), 1, 0},
      {"tried: in the full scan", MessageImage().byte(36, 0x83), 0, 1},
      {"tried, none left", MessageImage().byte(36, 0x80), 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Station s;
    s.platform.write_host_file("O1", c.image.bytes());
    std::uint8_t header[MessageHeader::due_read_size];
    // Reading succeeds even for an image without the magic or without attempts; the verdict on the
    // contents is left to header_is_due.
    ASSERT_EQ(s.engine.read_due_header("O1", header), 0);
    EXPECT_EQ(header_is_due(header, c.mode, now), c.due);
  }
  Station s;
  std::uint8_t header[MessageHeader::due_read_size];
  EXPECT_EQ(s.engine.read_due_header("O2", header), -1);
  EXPECT_EQ(s.platform.console(), "") << "the caller reports the missing file";
}

// The blanks that pad the number are cut off, and a number filling all 20 bytes comes back whole.
// A call is a fax only if all six bytes of the kind are "FAX" and three blanks. The selector byte
// is read as signed, so 0xFF is -1.
TEST(DialFields, NumberKindAndProfileSelector) {
  struct Case {
    const char* name;
    MessageImage image;
    std::string number;
    std::int16_t is_fax;
    std::int8_t selector;
  };
  const Case cases[] = {
      {"data call", MessageImage().byte(194, 2), "0123456", 0, 2},
      {"fax call", MessageImage().put(30, "FAX   "), "0123456", 1, 0},
      {"FAX, a zero byte and two blanks is a data call",
       MessageImage().put(30, std::string("FAX\0  ", 6)), "0123456", 0, 0},
      {"FAX with two blanks is a data call", MessageImage().put(30, "FAX  X"), "0123456", 0, 0},
      {"full number", MessageImage().put(10, "01234567890123456789"), "01234567890123456789", 0, 0},
      {"negative selector", MessageImage().byte(194, 0xFF), "0123456", 0, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Station s;
    s.platform.write_host_file("O1", c.image.bytes());
    DialFields fields;
    ASSERT_EQ(s.engine.read_dial_fields("O1", fields), 0);
    EXPECT_EQ(fields.phone_number, c.number);
    EXPECT_EQ(fields.is_fax, c.is_fax);
    EXPECT_EQ(fields.profile_selector, c.selector);
    EXPECT_EQ(s.platform.host_files().open_count(), 0u);
  }
  Station s;
  DialFields fields;
  // Unlike read_due_header, this one prints the message for a missing file itself and returns -2,
  // so a caller that also printed one would report it twice.
  EXPECT_EQ(s.engine.read_dial_fields("O1", fields), -2);
  EXPECT_EQ(s.platform.console(), "File not found\n");
}

// Byte 193 decides where the label comes from. When it is 1, the label is the requested name cut
// to 12 characters, and the request text is the 8-byte user field with its blanks followed by the
// name without them. Otherwise the label is the 12-byte field at 225, up to a zero byte.
TEST(DownloadRequest, RequestTextAndLogLabel) {
  Station s;
  s.platform.write_host_file(
      "O1", MessageImage().byte(193, 1).put(104, MessageImage::pad("Report.Dat", 50)).bytes());
  s.platform.write_host_file("O2", MessageImage().bytes());
  s.platform.write_host_file("O3", MessageImage().put(225, std::string("AB  \0XYZ", 8)).bytes());
  s.platform.write_host_file(
      "O4",
      MessageImage().byte(193, 1).put(104, MessageImage::pad("averyveryverylongname", 50)).bytes());

  DownloadRequest request;
  EXPECT_EQ(s.engine.read_download_request("O1", request), 1);
  EXPECT_STREQ(request.request_text, "guest   Report.Dat");
  EXPECT_STREQ(request.log_label, "Report.Dat");

  EXPECT_EQ(s.engine.read_download_request("O2", request), 0);
  EXPECT_STREQ(request.log_label, "REPORT      ") << "an upload's label keeps its blanks";

  EXPECT_EQ(s.engine.read_download_request("O3", request), 0);
  EXPECT_STREQ(request.log_label, "AB  ") << "the label ends at a zero byte";

  EXPECT_EQ(s.engine.read_download_request("O4", request), 1);
  EXPECT_STREQ(request.log_label, "averyveryver");

  // A missing file gives 0, the same as an upload, so the result alone can't tell the two apart;
  // just the console line does.
  EXPECT_EQ(s.engine.read_download_request("O9", request), 0);
  EXPECT_EQ(s.platform.console(), "File not found\n");
  EXPECT_EQ(s.platform.host_files().open_count(), 0u);
}

TEST(StampReceivedHeader, MarksTheFileAndGrowsAShortOneTo200Bytes) {
  struct Case {
    const char* name;
    std::size_t size;
    std::int16_t download;
    std::uint8_t mark;
  };
  const Case cases[] = {
      {"empty upload", 0, 0, 1},
      {"short download", 50, 1, 3},
      {"three blocks", 384, 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Station s;
    // DOS time counts in steps of two seconds, so 59 seconds are stored as 29, or 0x1D. Added to
    // 0x73C0 for 14:30:00 this gives the 0x73DD in the low half of the expected stamp.
    s.world.run_for(loop::s_to_us(59));  // 14:30:59
    std::string original(c.size, '\0');
    // The repeating alphabet makes a byte that was lost or moved show up in the comparison below.
    for (std::size_t i = 0; i < c.size; ++i) original[i] = char('a' + i % 26);
    s.platform.write_host_file("I0000", original);
    const std::int16_t handle = s.engine.file_open("I0000");
    ASSERT_EQ(s.engine.file_error, 0);
    s.engine.stamp_received_header(handle, s.engine.frame_buffer, c.download);
    EXPECT_EQ(s.engine.file_error, 0);
    s.engine.file_close(handle);

    const std::string now = s.platform.read_host_file("I0000");
    ASSERT_EQ(now.size(), std::max<std::size_t>(c.size, 200));
    EXPECT_EQ(std::uint8_t(now[36]), c.mark);
    EXPECT_EQ(read_le32(reinterpret_cast<const std::uint8_t*>(now.data()) + 37), 0x1AB173DDu);
    // Bytes 36 to 40 are the mark and the stamp, checked above. Everything else must be the
    // received content, with zeros where a short file was filled up: the 50-byte file keeps its
    // bytes 41 to 49 and has zeros from 50 to 199.
    for (std::size_t i = 0; i < now.size(); ++i) {
      if (i >= 36 && i <= 40) continue;
      const char want = i < c.size ? original[i] : '\0';
      ASSERT_EQ(now[i], want) << "byte " << i;
    }
  }
}

}  // namespace
}  // namespace qrv::engine::testing
