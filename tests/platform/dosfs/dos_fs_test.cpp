/*
 * Runs DosFs against real files in a temporary tree and checks the answers a DOS program would
 * get: names in upper case, DOS error codes, packed time stamps and a root that no path leaves.
 * Most tests lay out host files through tree, call fs with DOS paths, then look at the host side
 * again to see what really changed. A search lives in the FindRecord that find_first fills and
 * find_next advances. Several tests put spellings such as oa1 and OA1 side by side, so the
 * temporary directory must be on a file system that tells case apart.
 */
#include "platform/dosfs/dos_fs.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <ctime>
#include <random>
#include <string>
#include <vector>

#include "platform/dosfs/dos_names.h"
#include "tests/platform/dosfs/temp_tree.h"

namespace qrv::dosfs {
namespace {

using testing::TempTree;

// Gives each test a fresh tree and a DosFs rooted in it. The helpers report failures with EXPECT,
// so a test goes on after one and may show further failures that follow from it.
class DosFsTest : public ::testing::Test {
 protected:
  // Every name a search delivers, in order; checks that the search then ends
  // with no_more_files and stays ended.
  std::vector<std::string> search(const char* pattern, std::uint16_t attributes = 0) {
    std::vector<std::string> names;
    FindRecord record;
    std::uint16_t error = fs.find_first(pattern, attributes, record);
    while (error == dos_error::none) {
      names.emplace_back(record.name());
      error = fs.find_next(record);
    }
    EXPECT_EQ(error, dos_error::no_more_files) << pattern;
    EXPECT_EQ(fs.find_next(record), dos_error::no_more_files) << pattern;
    return names;
  }

  // Returns just the last component of the host path, so for SUB\file it shows which spelling of
  // the file was chosen but not which spelling of the directory.
  std::string host_name_of(const char* dos_path) {
    std::string path;
    EXPECT_EQ(fs.host_path(dos_path, path), dos_error::none) << dos_path;
    return std::filesystem::path(path).filename().string();
  }

  // tree has to stay declared before fs: members are built in order of declaration, and fs takes
  // its root path from tree.
  TempTree tree;
  DosFs fs{tree.root().string()};
};

using Names = std::vector<std::string>;

// The pattern O*. asks for an empty extension, which leaves OA1.TXT out. Host names that do not
// fit 8.3 are passed over rather than shortened, and ob2 is reported as OB2. The order is by byte,
// so digits come before letters: O1, O12345, OA1, OB2.
TEST_F(DosFsTest, QueuePatternFindsOnlyFilesWithoutExtension) {
  tree.write("OA1", "a");
  tree.write("O12345", "b");
  tree.write("OA1.TXT", "c");
  tree.write("XO1", "d");
  tree.mkdir("O1");
  tree.write("ob2", "lower case on the host");
  tree.write("olongname", "nine characters: not 8.3");
  tree.write("o.b.c", "two dots");
  tree.write("o b", "a blank");
  tree.write("O+1", "a forbidden character");
  tree.write(".ohidden", "a host dot file");
  EXPECT_EQ(search("O*."), (Names{"O12345", "OA1", "OB2"}));
  EXPECT_EQ(search("o*."), (Names{"O12345", "OA1", "OB2"}));
  // The directory bit adds the directory, still sorted by name.
  EXPECT_EQ(search("O*.", dos_attribute::directory), (Names{"O1", "O12345", "OA1", "OB2"}));
  // Unlike O*., the pattern *.* takes names with and without an extension; the directory O1 stays
  // out because its attribute was not asked for.
  EXPECT_EQ(search("*.*"), (Names{"O12345", "OA1", "OA1.TXT", "OB2", "XO1"}));
  EXPECT_EQ(search("*.TXT"), (Names{"OA1.TXT"}));
  EXPECT_EQ(search("Z*.*"), Names{});
  // No volume label on a host directory.
  EXPECT_EQ(search("*.*", dos_attribute::volume_label), Names{});
}

TEST_F(DosFsTest, RecordHoldsAttributesStampSizeAndName) {
  tree.write("data.txt", std::string(70000, 'x'));
  tree.write("RO", "r");
  tree.write("OLD", "o");
  tree.mkdir("SUB");
  std::tm local{};
  local.tm_year = 1993 - 1900;
  local.tm_mon = 5 - 1;
  local.tm_mday = 17;
  local.tm_hour = 14;
  local.tm_min = 30;
  local.tm_sec = 59;
  // A negative value lets mktime work out whether daylight saving time applied on that day, so
  // 14:30:59 is local time in whatever zone the test runs.
  local.tm_isdst = -1;
  const timespec stamp[2] = {{std::mktime(&local), 0}, {std::mktime(&local), 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, (tree.root() / "data.txt").c_str(), stamp, 0), 0);
  // 315532800 seconds are 3652 days, which is 1980-01-01 in UTC. Going back another 400 days lands
  // in November 1978, far enough that no time zone can move the stamp into 1980.
  const timespec old[2] = {{315532800 - 86400 * 400, 0}, {315532800 - 86400 * 400, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, (tree.root() / "OLD").c_str(), old, 0), 0);
  ASSERT_EQ(chmod((tree.root() / "RO").c_str(), 0444), 0);

  FindRecord record;
  // The record starts out full of a byte that none of the expected values contains, so a field
  // that find_first leaves unwritten shows up instead of passing as zero.
  std::memset(record.bytes, 0xEE, sizeof(record.bytes));
  ASSERT_EQ(fs.find_first("DATA.*", 0, record), dos_error::none);
  EXPECT_EQ(record.bytes[FindRecord::attributes_offset], dos_attribute::archive);
  // 14:30:59 keeps 58 seconds: 73DD; 1993-05-17: 1AB1; both low byte first.
  EXPECT_EQ(record.bytes[FindRecord::time_offset], 0xDD);
  EXPECT_EQ(record.bytes[FindRecord::time_offset + 1], 0x73);
  EXPECT_EQ(record.bytes[FindRecord::date_offset], 0xB1);
  EXPECT_EQ(record.bytes[FindRecord::date_offset + 1], 0x1A);
  // 70000 = 0x00011170.
  EXPECT_EQ(record.bytes[FindRecord::size_offset], 0x70);
  EXPECT_EQ(record.bytes[FindRecord::size_offset + 1], 0x11);
  EXPECT_EQ(record.bytes[FindRecord::size_offset + 2], 0x01);
  EXPECT_EQ(record.bytes[FindRecord::size_offset + 3], 0x00);
  EXPECT_EQ(record.size(), 70000u);
  // The array is zero past the text and the comparison covers the whole field, so the bytes after
  // DATA.TXT must be zero as well.
  const char name[FindRecord::name_size] = "DATA.TXT";
  EXPECT_EQ(std::memcmp(record.bytes + FindRecord::name_offset, name, sizeof(name)), 0);

  ASSERT_EQ(fs.find_first("RO", 0, record), dos_error::none);
  EXPECT_EQ(record.bytes[FindRecord::attributes_offset],
            dos_attribute::archive | dos_attribute::read_only);
  EXPECT_EQ(record.size(), 1u);

  // Before 1980 shows the first day DOS knows: 1980-01-01 00:00:00.
  ASSERT_EQ(fs.find_first("OLD", 0, record), dos_error::none);
  EXPECT_EQ(record.bytes[FindRecord::time_offset] | record.bytes[FindRecord::time_offset + 1], 0);
  // Year 0, month 1 and day 1 give 0 * 512 + 1 * 32 + 1 = 33 = 0x21.
  EXPECT_EQ(record.bytes[FindRecord::date_offset], 0x21);
  EXPECT_EQ(record.bytes[FindRecord::date_offset + 1], 0x00);

  ASSERT_EQ(fs.find_first("SUB", dos_attribute::directory, record), dos_error::none);
  // A directory carries its own bit alone, without archive, and reports size 0 whatever the host
  // says about it.
  EXPECT_EQ(record.bytes[FindRecord::attributes_offset], dos_attribute::directory);
  EXPECT_EQ(record.size(), 0u);
  EXPECT_STREQ(record.name(), "SUB");
}

TEST_F(DosFsTest, NamesDifferingOnlyInCaseAreOneEntry) {
  // Each file has a different length, so the size in the record tells which host file stands
  // behind the reported name.
  tree.write("oa1", "1");
  tree.write("OA1", "22");
  tree.write("Oa1", "333");
  tree.write("ob1", "4444");
  tree.write("oB1", "55555");
  FindRecord record;
  ASSERT_EQ(fs.find_first("O*.", 0, record), dos_error::none);
  EXPECT_STREQ(record.name(), "OA1");
  EXPECT_EQ(record.size(), 2u);  // the host name spelled in upper case
  ASSERT_EQ(fs.find_next(record), dos_error::none);
  EXPECT_STREQ(record.name(), "OB1");
  EXPECT_EQ(record.size(), 5u);  // else the first in byte order: "oB1" < "ob1"
  EXPECT_EQ(fs.find_next(record), dos_error::no_more_files);
  // An open of the reported name reaches the same file.
  EXPECT_EQ(host_name_of("OB1"), "oB1");
}

TEST_F(DosFsTest, DeletionDuringSearchDoesNotDisturbIt) {
  for (const char* name : {"O1", "O2", "O3", "O4", "O5", "O6"}) tree.write(name, "x");
  FindRecord record;
  Names seen;
  ASSERT_EQ(fs.find_first("O*.", 0, record), dos_error::none);
  seen.emplace_back(record.name());
  // Like the queue scan: the file just delivered goes, and so does one that
  // is still ahead; a new file appears meanwhile.
  ASSERT_EQ(fs.delete_file(record.name()), dos_error::none);
  ASSERT_EQ(fs.delete_file("O4"), dos_error::none);
  tree.write("O7", "new");
  std::uint16_t error = dos_error::none;
  // Each delivered file is deleted before the next step, so find_next must be able to go on
  // although the entry it last returned no longer exists.
  while ((error = fs.find_next(record)) == dos_error::none) {
    seen.emplace_back(record.name());
    ASSERT_EQ(fs.delete_file(record.name()), dos_error::none);
  }
  EXPECT_EQ(error, dos_error::no_more_files);
  // Names created during a search are not seen by it.
  EXPECT_EQ(seen, (Names{"O1", "O2", "O3", "O5", "O6"}));
  EXPECT_EQ(search("O*."), (Names{"O7"}));
}

TEST_F(DosFsTest, SearchesRunSideBySideAndTheOldestGivesWay) {
  for (const char* name : {"A1", "A2", "B1", "B2"}) tree.write(name, "x");
  FindRecord a;
  FindRecord b;
  ASSERT_EQ(fs.find_first("A*", 0, a), dos_error::none);
  ASSERT_EQ(fs.find_first("B*", 0, b), dos_error::none);
  ASSERT_EQ(fs.find_next(a), dos_error::none);
  EXPECT_STREQ(a.name(), "A2");
  ASSERT_EQ(fs.find_next(b), dos_error::none);
  EXPECT_STREQ(b.name(), "B2");

  // A copy of a record continues from where the copy was taken.
  FindRecord first;
  // The first name is A1, so both steps below must give A2. A position shared by the record and
  // its copy would move on twice and give B1 to the copy.
  ASSERT_EQ(fs.find_first("*.*", 0, first), dos_error::none);
  FindRecord copy = first;
  ASSERT_EQ(fs.find_next(first), dos_error::none);
  ASSERT_EQ(fs.find_next(copy), dos_error::none);
  EXPECT_STREQ(copy.name(), first.name());

  // More running searches than slots: the least recently used one ends.
  FindRecord oldest;
  ASSERT_EQ(fs.find_first("*.*", 0, oldest), dos_error::none);
  // Together with oldest this makes one search more than there are slots. The searches left
  // running above are older still and give way first; the last one started here pushes out oldest,
  // and others[0] just survives.
  FindRecord others[DosFs::searches_max];
  for (FindRecord& other : others) ASSERT_EQ(fs.find_first("*.*", 0, other), dos_error::none);
  EXPECT_EQ(fs.find_next(oldest), dos_error::no_more_files);
  EXPECT_EQ(fs.find_next(others[0]), dos_error::none);

  // A record that no search filled continues nothing.
  FindRecord blank{};
  EXPECT_EQ(fs.find_next(blank), dos_error::no_more_files);
}

TEST_F(DosFsTest, SearchInSubdirectoryAndItsFailures) {
  tree.mkdir("Sub");
  tree.write("Sub/Inner.Txt", "x");
  tree.write("Sub/O9", "y");
  EXPECT_EQ(search("SUB\\*.*"), (Names{"INNER.TXT", "O9"}));
  EXPECT_EQ(search("sub/O*."), (Names{"O9"}));
  FindRecord record;
  EXPECT_EQ(fs.find_first("NONE\\*.*", 0, record), dos_error::path_not_found);
  // An empty pattern and one with two dots are malformed, and both answer path_not_found, not the
  // no_more_files of a good pattern that matches nothing.
  EXPECT_EQ(fs.find_first("SUB\\", 0, record), dos_error::path_not_found);
  EXPECT_EQ(fs.find_first("*.*.*", 0, record), dos_error::path_not_found);
  // The counterpart to the failures above: the same directory with a well-formed pattern works.
  EXPECT_EQ(fs.find_first("SUB\\*.*", 0, record), dos_error::none);
}

// Every escape from the root is refused, for every operation, and nothing
// outside is read, changed or created.
TEST_F(DosFsTest, EveryEscapeIsRefused) {
  {
    // The inner block closes the stream, so the text is in the file before the calls below get a
    // chance to touch it.
    std::ofstream out(tree.outside() / "SECRET");
    out << "outside";
  }
  std::filesystem::create_directory(tree.outside() / "DIR");
  tree.mkdir("SUB");
  tree.write("SUB/FILE", "in");
  tree.symlink((tree.outside() / "SECRET").string(), "OUTFILE");
  // The host resolves a relative link from the directory that holds it, so the link in SUB further
  // down needs one more step up than this one.
  tree.symlink("../outside/SECRET", "RELOUT");
  tree.symlink(tree.outside().string(), "OUTDIR");
  tree.symlink("../../outside", "SUB/UP");
  // The target does not exist. A host open that creates files would follow the link and make
  // NOTYET outside, which is why its absence is checked at the end.
  tree.symlink((tree.outside() / "NOTYET").string(), "DANGLE");

  const char* escapes[] = {
      "..\\outside\\SECRET",
      "SUB\\..\\..\\outside\\SECRET",
      "SUB\\..\\SUB\\FILE",  // back inside, refused all the same
      "..",
      "\\SUB\\FILE",
      "/SUB/FILE",
      "C:SUB\\FILE",
      "C:\\SUB\\FILE",
      "OUTFILE",
      "RELOUT",
      "OUTDIR\\SECRET",
      "outdir\\DIR\\X",
      "SUB\\UP\\SECRET",
      "DANGLE",
      "OUTDIR\\NEWFILE",
  };
  for (const char* path : escapes) {
    int fd = -1;
    EXPECT_EQ(fs.open_file(path, fd), dos_error::access_denied) << path;
    EXPECT_EQ(fd, -1) << path;
    DosFs::CreatedFile created;
    EXPECT_EQ(fs.create_file(path, 0, created), dos_error::access_denied) << path;
    EXPECT_EQ(created.fd, -1) << path;
    // Deletion is refused even where the path is itself a link such as OUTFILE, although removing
    // it would leave the target alone. A link that stays inside the root can be deleted.
    EXPECT_EQ(fs.delete_file(path), dos_error::access_denied) << path;
    std::string host;
    EXPECT_EQ(fs.host_path(path, host), dos_error::access_denied) << path;
  }
  FindRecord record;
  for (const char* pattern : {"..\\*.*", "\\*.*", "C:*.*", "OUTDIR\\*.*", "SUB\\UP\\*.*", ".."}) {
    EXPECT_EQ(fs.find_first(pattern, 0, record), dos_error::access_denied) << pattern;
  }
  // create_file truncates an existing file, so a create that got through a link would have emptied
  // SECRET even if it then reported an error.
  EXPECT_EQ(TempTree::read_path(tree.outside() / "SECRET"), "outside");
  EXPECT_FALSE(std::filesystem::exists(tree.outside() / "NOTYET"));
  EXPECT_FALSE(std::filesystem::exists(tree.outside() / "NEWFILE"));
  // Two of the refused paths, SUB\..\SUB\FILE and \SUB\FILE, point at this file, so it also shows
  // that their deletion did nothing.
  EXPECT_TRUE(tree.exists("SUB/FILE"));
  // A search does not show links that lead out.
  EXPECT_EQ(search("*.*", dos_attribute::directory), (Names{"SUB"}));
}

TEST_F(DosFsTest, LinksInsideTheRootWork) {
  tree.mkdir("SUB");
  tree.write("SUB/FILE", "through a link");
  tree.symlink("SUB", "INDIR");
  // An absolute target is accepted as long as it lies inside the root: what counts is where a link
  // leads, not how it is written.
  tree.symlink((tree.root() / "SUB" / "FILE").string(), "INFILE");
  int fd = -1;
  ASSERT_EQ(fs.open_file("INDIR\\FILE", fd), dos_error::none);
  char text[32] = {};
  // The text has 14 characters. One byte of the zeroed buffer is held back so that it stays
  // terminated for the string comparison.
  EXPECT_EQ(read(fd, text, sizeof(text) - 1), 14);
  EXPECT_STREQ(text, "through a link");
  close(fd);
  ASSERT_EQ(fs.open_file("infile", fd), dos_error::none);
  close(fd);
  DosFs::CreatedFile created;
  ASSERT_EQ(fs.create_file("INDIR\\NEW", 0, created), dos_error::none);
  close(created.fd);
  // A successful create hands over two descriptors, the file and its directory, and the caller has
  // to close both.
  close(created.dir_fd);
  EXPECT_TRUE(tree.exists("SUB/NEW"));
  EXPECT_EQ(search("INDIR\\*.*"), (Names{"FILE", "NEW"}));
  EXPECT_EQ(search("IN*.*", dos_attribute::directory), (Names{"INDIR", "INFILE"}));
  // Deleting a link removes the link, not what it points at.
  ASSERT_EQ(fs.delete_file("INFILE"), dos_error::none);
  EXPECT_FALSE(tree.exists("INFILE"));
  EXPECT_TRUE(tree.exists("SUB/FILE"));
}

TEST_F(DosFsTest, ExistingNamesAreFoundWithoutRegardToCase) {
  tree.write("Mixed.Txt", "m");
  tree.mkdir("sub");
  tree.write("sub/FILE", "f");
  tree.write("abc", "1");
  tree.write("ABC", "2");
  tree.write("Abc", "3");
  EXPECT_EQ(host_name_of("MIXED.TXT"), "Mixed.Txt");
  EXPECT_EQ(host_name_of("mixed.txt"), "Mixed.Txt");
  EXPECT_EQ(host_name_of("SUB\\file"), "FILE");
  EXPECT_EQ(host_name_of("Sub/File"), "FILE");
  // Spelled exactly as asked wins; else the first in byte order.
  EXPECT_EQ(host_name_of("abc"), "abc");
  EXPECT_EQ(host_name_of("Abc"), "Abc");
  // No file is spelled aBC, so byte order decides, and upper-case letters come before lower-case
  // ones: ABC, then Abc, then abc.
  EXPECT_EQ(host_name_of("aBC"), "ABC");
  // "NAME." is NAME, as in DOS.
  EXPECT_EQ(host_name_of("abc."), "abc");
  // A component that is a single dot stands for the directory itself and is skipped, as long as a
  // name follows.
  EXPECT_EQ(host_name_of(".\\SUB\\.\\FILE"), "FILE");
}

// The rule above for every set of spellings of a name present on the host:
// a name of few letters is looked up spelling by spelling, a longer one
// partly in a listing of its directory, and both must choose alike.
TEST_F(DosFsTest, CaseBlindRuleHoldsForEverySetOfSpellings) {
  // Doubles the list at each letter and only extends it at other characters: Oa1 gives OA1, Oa1,
  // oA1, oa1. Upper case is added first, so front() is the all-upper spelling and back() the
  // all-lower one, which the sampled rounds below rely on.
  const auto all_spellings = [](const std::string& name) {
    Names out{""};
    for (char c : name) {
      Names next;
      for (const std::string& start : out) {
        next.push_back(start + char(std::toupper(static_cast<unsigned char>(c))));
        if (std::isalpha(static_cast<unsigned char>(c))) {
          next.push_back(start + char(std::tolower(static_cast<unsigned char>(c))));
        }
      }
      out = next;
    }
    return out;
  };
  // Spelled as asked, else the least in byte order; "" for none.
  const auto chosen = [](const Names& present, const std::string& asked) {
    std::string best;
    for (const std::string& name : present) {
      if (name == asked) return name;
      if (best.empty() || name < best) best = name;
    }
    return best;
  };
  // Empties the root and rebuilds it for one set of spellings, then asks for each name in turn.
  // Every present file holds its own name as content, so reading the opened file proves which
  // spelling was reached, independently of what host_path says.
  const auto check = [&](const Names& present, const Names& asked) {
    for (const auto& entry : std::filesystem::directory_iterator(tree.root())) {
      std::filesystem::remove(entry.path());
    }
    // These two are never asked for; they give a lookup that lists the directory something to pass
    // over.
    tree.write("OTHER", "unrelated");
    tree.write("o0000001", "unrelated");
    for (const std::string& name : present) tree.write(name, name);
    for (const std::string& name : asked) {
      const std::string expected = chosen(present, name);
      std::string where = name + " among";
      for (const std::string& p : present) where += " " + p;
      int fd = -1;
      if (expected.empty()) {
        EXPECT_EQ(fs.open_file(name, fd), dos_error::file_not_found) << where;
        continue;
      }
      EXPECT_EQ(host_name_of(name.c_str()), expected) << where;
      ASSERT_EQ(fs.open_file(name, fd), dos_error::none) << where;
      char text[16] = {};
      EXPECT_EQ(read(fd, text, sizeof text - 1), ::ssize_t(expected.size())) << where;
      close(fd);
      EXPECT_EQ(text, expected) << where;
    }
  };
  // Every subset of the spellings of short names, every spelling asked.
  for (const char* name : {"Oa1", "ab1.c", "0123"}) {
    const Names spellings = all_spellings(name);
    // Each bit of subset stands for one spelling: for Oa1, subset 5 has bits 0 and 2 set and puts
    // OA1 and oA1 on the host. Three letters make 8 spellings and 256 subsets. A name with five
    // letters would have 32 spellings, and the shift would no longer fit 32 bits.
    for (std::uint32_t subset = 0; subset < (1u << spellings.size()); ++subset) {
      Names present;
      for (std::size_t i = 0; i < spellings.size(); ++i) {
        if (subset & (1u << i)) present.push_back(spellings[i]);
      }
      check(present, spellings);
    }
  }
  // Seeded samples for names of more letters than are looked up one by one.
  std::mt19937 random(15);
  for (const char* name : {"MAILBOX", "ABCDEFGH.IJK"}) {
    const Names spellings = all_spellings(name);
    const auto any = [&] { return spellings[random() % spellings.size()]; };
    for (int round = 0; round < 40; ++round) {
      Names present;
      const int count = round % 4;  // none, one, two or three
      for (int i = 0; i < count; ++i) present.push_back(any());
      std::sort(present.begin(), present.end());
      // Draws may repeat, so a round can end up with fewer different files than count.
      present.erase(std::unique(present.begin(), present.end()), present.end());
      if (round % 8 == 1) present.push_back(spellings.front());  // the upper-case one
      Names asked = present;
      // The present names test the exact match; the extra ones are mostly absent and test the
      // fallback to byte order. With count 0 nothing is present, and each of them must be
      // file_not_found.
      asked.insert(asked.end(), {spellings.front(), spellings.back(), any(), any()});
      check(present, asked);
    }
  }
}

// Nothing about a directory is kept between calls: another program that
// adds, removes or renames files meanwhile is seen at the next call.
TEST_F(DosFsTest, LookupsSeeChangesMadeMeanwhile) {
  // One name is short and one has ten letters, so both ways of looking a name up go through the
  // same changes.
  for (const std::string name : {"o1", "mailbox.log"}) {
    SCOPED_TRACE(name);
    const std::string upper = dos_upper(name);
    const auto path = [&](const std::string& host) { return tree.root() / host; };
    tree.write(name, "lower");
    EXPECT_EQ(host_name_of(upper.c_str()), name);
    tree.write(upper, "upper");
    EXPECT_EQ(host_name_of(upper.c_str()), upper);
    EXPECT_EQ(host_name_of(name.c_str()), name);
    std::filesystem::remove(path(name));
    // The exact spelling has just gone, so a lookup that still remembered it would return a file
    // that no longer exists.
    EXPECT_EQ(host_name_of(name.c_str()), upper);
    std::string mixed = upper;
    // Lowering the first letter turns MAILBOX.LOG into mAILBOX.LOG, while O1 becomes o1, the
    // spelling that was removed a moment ago.
    mixed[0] = char(std::tolower(static_cast<unsigned char>(mixed[0])));
    std::filesystem::rename(path(upper), path(mixed));
    EXPECT_EQ(host_name_of(upper.c_str()), mixed);
    std::filesystem::remove(path(mixed));
    int fd = -1;
    EXPECT_EQ(fs.open_file(upper, fd), dos_error::file_not_found);
    EXPECT_EQ(search("*.*"), Names{});
  }
}

TEST_F(DosFsTest, CreationKeepsTheGivenNameAndTruncatesExistingFiles) {
  tree.write("Mixed.Txt", "old content");
  tree.mkdir("Sub");
  struct Case {
    const char* dos_path;
    const char* host_rel;
    bool new_file;
  };
  const Case cases[] = {
      {"i0000", "i0000", true},
      {"SUB\\New.Txt", "Sub/New.Txt", true},
      {"BARE.", "BARE", true},
      {"MIXED.TXT", "Mixed.Txt", false},
  };
  for (const Case& c : cases) {
    DosFs::CreatedFile created;
    ASSERT_EQ(fs.create_file(c.dos_path, 0, created), dos_error::none) << c.dos_path;
    EXPECT_GE(created.fd, 0);
    EXPECT_GE(created.dir_fd, 0);
    EXPECT_EQ(created.new_file, c.new_file) << c.dos_path;
    close(created.fd);
    close(created.dir_fd);
    EXPECT_TRUE(tree.exists(c.host_rel)) << c.host_rel;
    EXPECT_EQ(tree.read(c.host_rel), "") << c.host_rel;
  }
  EXPECT_FALSE(tree.exists("I0000"));
  EXPECT_FALSE(tree.exists("MIXED.TXT"));

  DosFs::CreatedFile created;
  ASSERT_EQ(fs.create_file("RONLY", dos_attribute::read_only, created), dos_error::none);
  EXPECT_EQ(write(created.fd, "w", 1), 1);  // the new handle still writes
  close(created.fd);
  close(created.dir_fd);
  struct stat st {};
  ASSERT_EQ(stat((tree.root() / "RONLY").c_str(), &st), 0);
  // The read-only attribute becomes a host mode without any write bit, for owner, group and others
  // alike.
  EXPECT_EQ(st.st_mode & 0222, 0u);
  EXPECT_EQ(fs.create_file("DIR", dos_attribute::directory, created), dos_error::access_denied);
}

TEST_F(DosFsTest, FailuresCarryDosCodes) {
  tree.mkdir("SUB");
  tree.write("SUB/FILE", "f");
  tree.write("RO", "r");
  ASSERT_EQ(chmod((tree.root() / "RO").c_str(), 0444), 0);
  // A plain open of a FIFO waits for the other end, and nobody opens it here. The refusal has to
  // come without such a wait, or the test would hang.
  ASSERT_EQ(mkfifo((tree.root() / "FIFO").c_str(), 0644), 0);
  int fd = -1;
  DosFs::CreatedFile created;
  struct Case {
    const char* dos_path;
    std::uint16_t open_error;
    std::uint16_t create_error;
    std::uint16_t delete_error;
  };
  const Case cases[] = {
      {"MISSING", dos_error::file_not_found, dos_error::none, dos_error::file_not_found},
      {"NODIR\\FILE", dos_error::path_not_found, dos_error::path_not_found,
       dos_error::path_not_found},
      {"SUB\\FILE\\X", dos_error::path_not_found, dos_error::path_not_found,
       dos_error::path_not_found},
      {"SUB", dos_error::access_denied, dos_error::access_denied, dos_error::access_denied},
      {"FIFO", dos_error::access_denied, dos_error::access_denied, dos_error::access_denied},
      {"TOOLONGNAME.TXT", dos_error::path_not_found, dos_error::path_not_found,
       dos_error::path_not_found},
      {"A*B", dos_error::path_not_found, dos_error::path_not_found, dos_error::path_not_found},
      {"A.B.C", dos_error::path_not_found, dos_error::path_not_found, dos_error::path_not_found},
      {"", dos_error::path_not_found, dos_error::path_not_found, dos_error::path_not_found},
      {"SUB\\\\FILE", dos_error::path_not_found, dos_error::path_not_found,
       dos_error::path_not_found},
      {"SUB\\", dos_error::path_not_found, dos_error::path_not_found, dos_error::path_not_found},
      {".", dos_error::path_not_found, dos_error::path_not_found, dos_error::path_not_found},
  };
  for (const Case& c : cases) {
    // The open comes before the create because MISSING exists once it has been created, and the
    // open would then succeed.
    EXPECT_EQ(fs.open_file(c.dos_path, fd), c.open_error) << c.dos_path;
    if (fd >= 0) close(fd);
    const std::uint16_t create_error = fs.create_file(c.dos_path, 0, created);
    EXPECT_EQ(create_error, c.create_error) << c.dos_path;
    if (create_error == dos_error::none) {
      close(created.fd);
      close(created.dir_fd);
      // Removes what the create has just made, so that the delete checked next finds the name
      // absent again and reports file_not_found.
      ASSERT_EQ(fs.delete_file(c.dos_path), dos_error::none);
    }
    EXPECT_EQ(fs.delete_file(c.dos_path), c.delete_error) << c.dos_path;
  }
  // DOS does not delete a read-only file.
  EXPECT_EQ(fs.delete_file("RO"), dos_error::access_denied);
  EXPECT_TRUE(tree.exists("RO"));
  // The FIFO is not listed even with the directory bit set, and MISSING has left nothing behind.
  EXPECT_EQ(search("*.*", dos_attribute::directory), (Names{"RO", "SUB"}));
}

// A root that does not exist still gives an object that can be called: valid() tells the state,
// and operations answer path_not_found rather than access_denied.
TEST(DosFsRoot, MissingRootRefusesEverything) {
  DosFs fs("/nonexistent/dosfs/root");
  EXPECT_FALSE(fs.valid());
  int fd = -1;
  EXPECT_EQ(fs.open_file("X", fd), dos_error::path_not_found);
  DosFs::CreatedFile created;
  EXPECT_EQ(fs.create_file("X", 0, created), dos_error::path_not_found);
  FindRecord record;
  EXPECT_EQ(fs.find_first("*.*", 0, record), dos_error::path_not_found);
}

TEST(DosFsRoot, RootReachedThroughALinkKeepsLinksInsideWorking) {
  TempTree tree;
  tree.mkdir("SUB");
  tree.write("SUB/FILE", "x");
  // The root is named through a link; a link inside that names the root by
  // that outer name still stays inside.
  const auto alias = tree.outside() / "alias";
  std::filesystem::create_directory_symlink(tree.root(), alias);
  // The link text goes through alias and not through the real root path, so comparing it with the
  // root works only once both are resolved to the real directory.
  tree.symlink((alias / "SUB").string(), "VIA");
  DosFs fs(alias.string());
  ASSERT_TRUE(fs.valid());
  int fd = -1;
  ASSERT_EQ(fs.open_file("VIA\\FILE", fd), dos_error::none);
  close(fd);
}

}  // namespace
}  // namespace qrv::dosfs
