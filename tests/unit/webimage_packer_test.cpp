/*
 * Drives MakeWebImage end to end in a scratch directory: each test builds a source tree, packs it,
 * and reads the image back to check the header, the 64-byte entry table, the padded data area,
 * time stamps, checksums and the messages given to the log callback. The Packer fixture sets
 * SOURCE_DATE_EPOCH to 1700000000 before each test and removes it afterwards, so header build
 * times and clamped entry times are fixed. Parameterized suites reuse the fixture for data
 * padding, time clamping and failures. The failure table also checks that an existing image is
 * left as it was and that no new file appears in the source or output directories.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <ctime>
#include <functional>
#include <numeric>

#include "webimage/image_format.h"
#include "webimage/packer.h"
#include "webimage_test_util.h"

using namespace fftest;
using ff::webimage::MakeWebImage;

namespace {

class Packer : public ScratchDir {
protected:
    void SetUp() override {
        ScratchDir::SetUp();
        // Overwrite is on, so an epoch set in the environment running the tests cannot change the
        // expected bytes.
        setenv("SOURCE_DATE_EPOCH", "1700000000", 1);
    }
    void TearDown() override {
        // Removed again so the value cannot reach later tests in the same process.
        unsetenv("SOURCE_DATE_EPOCH");
        ScratchDir::TearDown();
    }
    // The directory is taken by value because MakeWebImage edits the string it is given. Clearing
    // log_ first lets each call's messages be compared on their own. The result is 1 on success
    // and 0 on failure.
    int Pack(std::string dir, const std::string& image) {
        log_.clear();
        return MakeWebImage(dir, image, [this](std::string_view m) { log_ += m; });
    }
    std::string log_;
};

// Seconds since 1970 of an entry's time stamp, read back from its fields.
int64_t EntrySeconds(const Bytes& img, size_t entry) {
    using namespace std::chrono;
    const Bytes& e = img;
    const size_t b = entry;
    // Year is a 16-bit little-endian value at offset 52, with month and day in the two bytes after
    // it. Hour, minute and second sit at 49 to 51.
    year_month_day ymd{year(Le16(e, b + 52)), month(e[b + 54]), day(e[b + 55])};
    // ok() rejects a month of 0 or a day past the month's end, so a broken entry fails here
    // instead of producing a wrong count.
    EXPECT_TRUE(ymd.ok());
    // Days since 1970 times 86400 plus the clock fields: 1600000000 is day 18518 plus 44800
    // seconds, stored as hour 12, minute 26, second 40.
    return sys_days(ymd).time_since_epoch().count() * 86400 + e[b + 49] * 3600 + e[b + 50] * 60 +
           e[b + 51];
}

void SetModified(const fs::path& p, int64_t seconds) {
    // The first timespec is the access time and the second the modification time. Flag 0 follows
    // links, and the path is relative to the current directory.
    const timespec times[2] = {{seconds, 0}, {seconds, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, p.c_str(), times, 0), 0) << p;
}

uint32_t Sum(const Bytes& b, size_t from, size_t to) {
    // Adds bytes from and up to but not including to, in uint32_t, so it wraps like the image
    // checksums.
    return std::accumulate(b.begin() + long(from), b.begin() + long(to), uint32_t(0));
}

}  // namespace

TEST_F(Packer, AbcImageIsByteExact) {
    fs::create_directory("www");
    WriteAll("www/abc", Text("abc"));
    SetModified("www/abc", 1600000000);  // before SOURCE_DATE_EPOCH: kept as it is

    ASSERT_EQ(Pack("www", "web.img"), 1);
    EXPECT_EQ(log_, "Packing... abc\n");
    const Bytes img = ReadAll("web.img");
    // 256 header bytes, one 64-byte entry, and the 3 content bytes padded to 16.
    ASSERT_EQ(img.size(), 336u);

    // The time stamp is the file's own; everything else is fixed.
    EXPECT_EQ(EntrySeconds(img, 256), 1600000000);

    Bytes entry(64, 0);
    entry[0] = 'a', entry[1] = 'b', entry[2] = 'c';  // name, zero-terminated
    // The time bytes are copied from the image because EntrySeconds has already checked them.
    std::copy(img.begin() + 256 + 49, img.begin() + 256 + 56, entry.begin() + 49);  // time
    entry[56] = 3;                                                                  // size 3
    entry[60] = 0x40, entry[61] = 0x01;  // data offset 320
    // A table of 64 bytes sums to at most 64 * 255 = 16320, so only the low two bytes of the
    // checksum at offset 40 can be nonzero.
    const uint32_t tableSum = std::accumulate(entry.begin(), entry.end(), uint32_t(0));

    Bytes want(256, 0);
    const std::string_view sig = "Quor File System for Tavorlink";
    std::copy(sig.begin(), sig.end(), want.begin());  // 30 characters, then two zeros
    want[35] = 0x01;                                  // fixed word 0x01000000
    // The header's build time is the epoch itself, 0x6553F100 little-endian, not the file's own
    // older time.
    want[36] = 0x00, want[37] = 0xF1, want[38] = 0x53, want[39] = 0x65;  // 1700000000
    want[40] = uint8_t(tableSum), want[41] = uint8_t(tableSum >> 8);
    // 294 = 0x126. The zero padding adds nothing to the data checksum.
    want[44] = 0x26, want[45] = 0x01;  // data checksum 294
    want[49] = 0x01;                   // table offset 256
    want[52] = 64;                     // table size
    want[56] = 64;                     // entry size
    want[58] = 1;                      // entry count
    // Data size counts the padding, so it is 16 and not 3.
    want[60] = 16;                     // data size
    want.insert(want.end(), entry.begin(), entry.end());
    Bytes data = Text("abc");
    data.resize(16, 0);
    want.insert(want.end(), data.begin(), data.end());
    EXPECT_EQ(img, want);
}

TEST_F(Packer, EmptyImageIsTheHeaderAlone) {
    // With the exact text "empty", the image has no entries and no log line. Table size, entry
    // count, data size and both checksums stay zero, while table offset and entry size are still
    // written.
    fs::create_directory("empty");  // a directory of that name is not looked at
    WriteAll("empty/page.htm", Text("x"));
    ASSERT_EQ(Pack("empty", "out.img"), 1);
    EXPECT_EQ(log_, "");
    const Bytes img = ReadAll("out.img");
    Bytes want(256, 0);
    const std::string_view sig = "Quor File System for Tavorlink";
    std::copy(sig.begin(), sig.end(), want.begin());
    want[35] = 0x01;
    want[36] = 0x00, want[37] = 0xF1, want[38] = 0x53, want[39] = 0x65;
    want[49] = 0x01;  // table offset 256
    want[56] = 64;    // entry size
    EXPECT_EQ(img, want);

    // A path to that directory packs it.
    ASSERT_EQ(Pack("./empty", "dir.img"), 1);
    EXPECT_EQ(log_, "Packing... page.htm\n");
    // A trailing slash is removed, yet "empty/" still packs the file, giving the same image as
    // "./empty".
    ASSERT_EQ(Pack("empty/", "dir2.img"), 1);
    EXPECT_EQ(ReadAll("dir.img"), ReadAll("dir2.img"));
}

struct FillCase {
    const char* name;
    size_t size;
    // Number of zero bytes expected after the content: (16 - size % 16) % 16, e.g. 1025 % 16 = 1
    // gives 15.
    size_t fill;
};

class PackerFill : public Packer, public testing::WithParamInterface<FillCase> {};

TEST_P(PackerFill, ContentIsFollowedByZerosToSixteen) {
    const FillCase& c = GetParam();
    fs::create_directory("d");
    const Bytes content = Pattern(c.size, 5);
    WriteAll("d/f", content);
    ASSERT_EQ(Pack("d", "o.img"), 1);
    const Bytes img = ReadAll("o.img");
    // Data starts at 320, after the 256-byte header and the single 64-byte entry.
    ASSERT_EQ(img.size(), 320 + c.size + c.fill);
    EXPECT_EQ(Le32(img, 256 + 56), c.size);
    EXPECT_EQ(Le32(img, 256 + 60), 320u);
    EXPECT_EQ(Le32(img, 60), c.size + c.fill);  // data size
    // The data checksum equals the sum of the content alone, since the padding is zero.
    EXPECT_EQ(Le32(img, 44), std::accumulate(content.begin(), content.end(), uint32_t(0)));
    EXPECT_TRUE(std::equal(content.begin(), content.end(), img.begin() + 320));
    EXPECT_EQ(Sum(img, 320 + c.size, img.size()), 0u);
}

// 300007 % 16 = 7, so 9 zeros follow. A zero-byte file adds no padding and the image ends at 320.
INSTANTIATE_TEST_SUITE_P(Sizes, PackerFill,
                         testing::Values(FillCase{"Zero", 0, 0}, FillCase{"One", 1, 15},
                                         FillCase{"Sixteen", 16, 0}, FillCase{"Kilo", 1024, 0},
                                         FillCase{"KiloPlusOne", 1025, 15},
                                         // Larger than the copy buffer, not a multiple of it.
                                         FillCase{"ManyBuffers", 300007, 9}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Packer, EntriesFollowByteOrderAndChainOffsets) {
    fs::create_directory("site");
    WriteAll("site/b.css", Pattern(40));
    WriteAll("site/a.htm", Pattern(16));
    // Names sort by raw byte value: '.' (0x2E), 'Z' (0x5A), '_' (0x5F), then lower-case letters.
    WriteAll("site/Z.js", Pattern(0));  // upper case sorts first
    WriteAll("site/_x", Pattern(3));
    WriteAll("site/.hidden", Pattern(5));      // packed like any other file
    fs::create_symlink("a.htm", "site/link");  // a link to a file is packed as that file

    ASSERT_EQ(Pack("site", "o.img"), 1);
    EXPECT_EQ(log_,
              "Packing... .hidden\nPacking... Z.js\nPacking... _x\nPacking... a.htm\n"
              "Packing... b.css\nPacking... link\n");
    const Bytes img = ReadAll("o.img");
    EXPECT_EQ(Le16(img, 58), 6u);
    EXPECT_EQ(Le32(img, 52), 6u * 64);
    // Data begins after the header and six entries: 256 + 384 = 640.
    const size_t start = 256 + 6 * 64;
    struct Want {
        const char* name;
        uint32_t size, offset;
    } const want[] = {
        {".hidden", 5, start},     {"Z.js", 0, start + 16},  // zero bytes: same offset as the next
        {"_x", 3, start + 16},     {"a.htm", 16, start + 32},
        {"b.css", 40, start + 48}, {"link", 16, start + 96}};
    for (size_t k = 0; k < 6; ++k) {
        const size_t e = 256 + k * 64;
        // Reading the name as a C string relies on the zero terminator inside the entry.
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(&img[e])), want[k].name);
        EXPECT_EQ(Le32(img, e + 56), want[k].size) << want[k].name;
        EXPECT_EQ(Le32(img, e + 60), want[k].offset) << want[k].name;
    }
    // The image ends right after the last file's padded data, which is also the data size at
    // offset 60.
    EXPECT_EQ(img.size(), start + 112);
    EXPECT_EQ(Le32(img, 60), 112u);
    // The table checksum covers every byte of all six entries.
    EXPECT_EQ(Le32(img, 40), Sum(img, 256, start));  // table checksum
}

// An entry's time is the file's modification time, clamped to
// SOURCE_DATE_EPOCH when that is set.
struct TimeCase {
    const char* name;
    // The "17e8" case shows that text which is not a plain number is ignored, so the file's time
    // is kept.
    const char* epoch;  // nullptr: not set
    int64_t modified;
    int64_t stored;
};
const TimeCase kTimeCases[] = {
    {"OlderThanEpochKept", "1700000000", 1600000000, 1600000000},
    {"NewerThanEpochClamped", "1700000000", 1750000000, 1700000000},
    {"EqualToEpoch", "1700000000", 1700000000, 1700000000},
    {"WithoutEpochKept", nullptr, 1750000000, 1750000000},
    {"MalformedEpochIgnored", "17e8", 1750000000, 1750000000},
};

class PackerTime : public Packer, public testing::WithParamInterface<TimeCase> {};

TEST_P(PackerTime, EntryTimeIsModificationClampedToEpoch) {
    fs::create_directory("w");
    WriteAll("w/f", Text("x"));
    SetModified("w/f", GetParam().modified);
    // This replaces the fixture's value for this case only. TearDown removes it afterwards either
    // way.
    if (GetParam().epoch)
        setenv("SOURCE_DATE_EPOCH", GetParam().epoch, 1);
    else
        unsetenv("SOURCE_DATE_EPOCH");
    ASSERT_EQ(Pack("w", "t.img"), 1);
    EXPECT_EQ(EntrySeconds(ReadAll("t.img"), 256), GetParam().stored);
}

INSTANTIATE_TEST_SUITE_P(Table, PackerTime, testing::ValuesIn(kTimeCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A fresh copy (new times, as `cp -r` or a checkout makes) and a copy that
// keeps the times (`cp -a`), both newer than the epoch, pack alike.
TEST_F(Packer, CopiesOfATreeGiveIdenticalImages) {
    fs::create_directory("site");
    WriteAll("site/index.html", Text("<html></html>"));
    WriteAll("site/logo.gif", Pattern(300));
    SetModified("site/index.html", 1710000000);
    SetModified("site/logo.gif", 1720000000);
    // All source times (1710000000, 1720000000 and the copy's current time) are later than the
    // epoch, so every entry is clamped to 1700000000 in both images.
    fs::copy("site", "fresh");  // new modification times: now
    fs::create_directory("kept");
    for (const char* name : {"index.html", "logo.gif"}) {
        fs::copy_file(fs::path("site") / name, fs::path("kept") / name);
        fs::last_write_time(fs::path("kept") / name, fs::last_write_time(fs::path("site") / name));
    }
    // This guard makes sure the two trees really differ in time, so equal images prove the
    // clamping.
    ASSERT_NE(fs::last_write_time("fresh/logo.gif"), fs::last_write_time("kept/logo.gif"));
    ASSERT_EQ(Pack("fresh", "fresh.img"), 1);
    ASSERT_EQ(Pack("kept", "kept.img"), 1);
    EXPECT_EQ(ReadAll("fresh.img"), ReadAll("kept.img"));
}

TEST_F(Packer, TrailingSlashIsRemovedInPlace) {
    fs::create_directory("w");
    WriteAll("w/i", Text("hello"));
    std::string dir = "w/";
    std::string log;
    ASSERT_EQ(MakeWebImage(dir, "one.img", [&](std::string_view m) { log += m; }), 1);
    // MakeWebImage removed the slash from the caller's own string.
    EXPECT_EQ(dir, "w");
    ASSERT_EQ(Pack("w", "two.img"), 1);
    EXPECT_EQ(ReadAll("one.img"), ReadAll("two.img"));
}

TEST_F(Packer, ChecksumsFollowNamesAndContents) {
    fs::create_directory("w");
    WriteAll("w/page", Text("abcdef"));
    SetModified("w/page", 1600000000);  // older than either epoch below: never clamped
    const auto stamp = fs::last_write_time("w/page");
    ASSERT_EQ(Pack("w", "base.img"), 1);
    const Bytes base = ReadAll("base.img");

    // The file is older than this epoch too, so its entry is unchanged. Only the header build time
    // at offset 36 should move.
    setenv("SOURCE_DATE_EPOCH", "1800000000", 1);
    ASSERT_EQ(Pack("w", "later.img"), 1);
    Bytes later = ReadAll("later.img");
    EXPECT_NE(Le32(later, 36), Le32(base, 36));
    // Copying the base build time over the later one lets the rest be compared byte for byte.
    std::copy(base.begin() + 36, base.begin() + 40, later.begin() + 36);
    EXPECT_EQ(later, base) << "only the build time differs";
    // Back to the fixture's epoch, so the images in the loop can be compared with base.
    setenv("SOURCE_DATE_EPOCH", "1700000000", 1);

    // Each change starts again from the base file; writing in place and
    // renaming keep the inode, so the time stamp stays.
    struct Change {
        const char* name;
        const char* content;
        bool tableSame, dataSame;
    } const changes[] = {
        {"page", "bacdef", true, true},   // two bytes swapped
        {"page", "abcdeg", true, false},  // one byte changed
        {"pagf", "abcdef", false, true},  // renamed
    };
    std::string current = "page";
    for (const Change& c : changes) {
        // For the first two changes this renames the file to its own name.
        fs::rename("w/" + current, "w/" + std::string(c.name));
        current = c.name;
        {
            // Opening with both in and out does not truncate. The new text has the same length and
            // overwrites the old bytes.
            std::ofstream out("w/" + current, std::ios::binary | std::ios::in | std::ios::out);
            out << c.content;
        }
        // Writing changed the modification time, so it is set back to keep entries comparable.
        fs::last_write_time("w/" + current, stamp);
        ASSERT_EQ(Pack("w", "changed.img"), 1) << c.name << c.content;
        const Bytes changed = ReadAll("changed.img");
        EXPECT_EQ(Le32(changed, 40) == Le32(base, 40), c.tableSame) << c.name << c.content;
        EXPECT_EQ(Le32(changed, 44) == Le32(base, 44), c.dataSame) << c.name << c.content;
    }
}

TEST_F(Packer, HoldsExactlyOneHundredTwentyEightFiles) {
    fs::create_directory("many");
    for (int i = 0; i < 128; ++i) WriteAll("many/f" + std::to_string(1000 + i), Text("x"));
    ASSERT_EQ(Pack("many", "o.img"), 1);
    const Bytes img = ReadAll("o.img");
    EXPECT_EQ(Le16(img, 58), 128u);
    // 128 entries of 64 bytes, and each one-byte file padded to 16: 10496 bytes.
    EXPECT_EQ(img.size(), 256u + 128 * 64 + 128 * 16);
}

// ---- failures ----

struct FailCase {
    const char* name;
    std::function<void()> setup;  // runs in the scratch directory, "src" exists
    std::string dir;
    std::string image;
    std::string messages;
    std::string earlier;  // where an earlier image lies that must survive
};

class PackerFails : public Packer, public testing::WithParamInterface<FailCase> {};

TEST_P(PackerFails, ReportsAndKeepsTheEarlierImage) {
    const FailCase& c = GetParam();
    fs::create_directory("src");
    fs::create_directory("out");
    c.setup();
    const Bytes earlier = Text("an earlier image");
    // An earlier image is written only when the case names a path for it.
    if (!c.earlier.empty()) WriteAll(c.earlier, earlier);
    const auto srcBefore = Names("src");
    const auto outBefore = Names("out");

    // Packing fails, and the log must match the case's messages exactly.
    EXPECT_EQ(Pack(c.dir, c.image), 0);
    EXPECT_EQ(log_, c.messages);
    if (!c.earlier.empty()) {
        EXPECT_EQ(ReadAll(c.earlier), earlier);
    }
    // No image and no temporary file appears anywhere.
    EXPECT_EQ(Names("src"), srcBefore);
    EXPECT_EQ(Names("out"), outBefore);
    // With no earlier image, nothing may be left at the image path. A directory given as the image
    // path is not a regular file, so it passes.
    EXPECT_FALSE(fs::is_regular_file(c.image) && c.earlier.empty());
}

const std::string k47(47, 'n');
const std::string k48(48, 'n');
// 4 + 36 = 40 characters. With '/' and a 39-character name, the path is 80, one over the limit of
// 79.
const std::string kDir40 = "src/" + std::string(36, 'd');
const std::string kName39(39, 'f');

// Length cases: "src/" plus 72 gives 76, over 75. "src/" plus 71 plus '/' is 76 as typed, but
// passes the length check and then fails to open a directory that does not exist. "out/" plus 76
// gives an 80-character image name. "/" reduces to an empty name.
const FailCase kFailCases[] = {
    {"MissingDirectory", [] {}, "nowhere", "out/o.img", "Open web files fail.\n", "out/o.img"},
    {"EmptyDirectory", [] {}, "src", "out/o.img", "Open web files fail.\n", "out/o.img"},
    {"Subdirectory",
     [] {
         // Packing stops at the subdirectory: z.htm is never logged, even though it sorts after
         // sub.
         WriteAll("src/a.htm", Text("a"));
         fs::create_directory("src/sub");
         WriteAll("src/z.htm", Text("z"));
     },
     "src", "out/o.img", "Packing... a.htm\nPacking... sub\nsrc/sub open fail !\n", "out/o.img"},
    {"Fifo",
     [] {
         WriteAll("src/a.htm", Text("a"));
         // A FIFO is refused like a subdirectory, after a.htm has been logged.
         ASSERT_EQ(mkfifo("src/pipe", 0600), 0);
     },
     "src", "out/o.img", "Packing... a.htm\nPacking... pipe\nsrc/pipe open fail !\n", "out/o.img"},
    {"LinkToDevice",  // endless if it were read
     [] { fs::create_symlink("/dev/zero", "src/zero"); }, "src", "out/o.img",
     "Packing... zero\nsrc/zero open fail !\n", "out/o.img"},
    {"DirectoryIsAFile", [] { WriteAll("src/a", Text("a")); }, "src/a", "out/o.img",
     "Open web files fail.\n", "out/o.img"},
    {"LinkToDirectory", [] { fs::create_directory_symlink("..", "src/up"); }, "src", "out/o.img",
     "Packing... up\nsrc/up open fail !\n", "out/o.img"},
    {"DanglingLink", [] { fs::create_symlink("gone", "src/gone.htm"); }, "src", "out/o.img",
     "Packing... gone.htm\nsrc/gone.htm open fail !\n", "out/o.img"},
    {"ImageInsideSourceFirstTime",
     [] {
         // The image's own name turns up among the source files and is refused. z.htm is never
         // reached, and no o.img may remain.
         WriteAll("src/a.htm", Text("a"));
         WriteAll("src/z.htm", Text("z"));
     },
     "src", "src/o.img", "Packing... a.htm\nPacking... o.img\nsrc/o.img open fail !\n", ""},
    {"ImageInsideSourceReplacing",
     [] {
         // The same as the case before, but an o.img already exists and must survive unchanged,
         // and the directory is given with a trailing slash.
         WriteAll("src/a.htm", Text("a"));
         WriteAll("src/z.htm", Text("z"));
     },
     "src/", "src/o.img", "Packing... a.htm\nPacking... o.img\nsrc/o.img open fail !\n",
     "src/o.img"},
    {"ImageLinkedIntoSource",
     [] {
         WriteAll("src/a.htm", Text("a"));
         // A link inside the source that leads to the output image is refused as well.
         fs::create_symlink("../out/o.img", "src/b.img");
     },
     "src", "out/o.img", "Packing... a.htm\nPacking... b.img\nsrc/b.img open fail !\n",
     "out/o.img"},
    {"FileChangesWhilePacked",
     [] { fs::create_symlink("/proc/self/stat", "src/stat"); },  // claims 0 bytes, holds more
     "src", "out/o.img", "Packing... stat\nsrc/stat changed while packing !\n", "out/o.img"},
    {"ReadError",
     [] { fs::create_symlink("/proc/self/mem", "src/mem"); },  // page 0 is never mapped
     "src", "out/o.img", "Packing... mem\nsrc/mem read fail !\n", "out/o.img"},
    {"TooManyFiles",
     [] {
         // One file over the limit of 128.
         for (int i = 0; i < 129; ++i) WriteAll("src/f" + std::to_string(i), Text("x"));
     },
     "src", "out/o.img", "Directory src holds more than 128 files.\n", "out/o.img"},
    {"FarTooManyFiles",  // the listing stops early instead of reading them all
     [] {
         // Far over the limit, with the same message.
         for (int i = 0; i < 300; ++i) WriteAll("src/f" + std::to_string(i), Text("x"));
     },
     "src", "out/o.img", "Directory src holds more than 128 files.\n", "out/o.img"},
    {"FileNameOver47", [] { WriteAll("src/" + k48, Text("x")); }, "src", "out/o.img",
     "File name nnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnn is longer than 47 characters.\n",
     "out/o.img"},
    {"DirectoryAndNameOver78",  // 40 + '/' + 39
     [] {
         // 40 + 1 + 39 = 80 characters, one over 79.
         fs::create_directories(kDir40);
         WriteAll(kDir40 + "/" + kName39, Text("x"));
     },
     kDir40, "out/o.img", "Path " + kDir40 + "/" + kName39 + " is longer than 79 characters.\n",
     "out/o.img"},
    {"DirectoryOver75", [] {}, "src/" + std::string(72, 'd'), "out/o.img",
     "Directory name is longer than 75 characters.\n", "out/o.img"},
    {"DirectoryOf75WithSlash", [] {}, "src/" + std::string(71, 'd') + "/", "out/o.img",
     "Open web files fail.\n", "out/o.img"},
    {"ImageNameOver79", [] { WriteAll("src/a", Text("a")); }, "src", "out/" + std::string(76, 'o'),
     "Image file name is longer than 79 characters.\n", ""},
    {"EmptyDirectoryText", [] {}, "", "out/o.img", "Directory name is empty.\n", "out/o.img"},
    {"RootDirectoryText", [] {}, "/", "out/o.img", "Directory name is empty.\n", "out/o.img"},
    {"ImageDirectoryMissing", [] { WriteAll("src/a", Text("a")); }, "src", "nodir/o.img",
     "Create image file fail.\n", ""},
    {"ImageNameIsDirectory", [] { WriteAll("src/a", Text("a")); }, "src", "out",
     "Create image file fail.\n", ""},
    {"EmptyImageNameIsDirectory", [] {}, "empty", "out", "Create image file fail.\n", ""},
    // Replacing the node would turn a device such as /dev/null into a file.
    {"ImageNameIsFifo",
     [] {
         WriteAll("src/a", Text("a"));
         // A FIFO at the image path must not be replaced, so creating the image fails.
         ASSERT_EQ(mkfifo("out/pipe", 0600), 0);
     },
     "src", "out/pipe", "Create image file fail.\n", ""},
};

INSTANTIATE_TEST_SUITE_P(Table, PackerFails, testing::ValuesIn(kFailCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Packer, LimitsThemselvesArePackable) {
    // Each limit reached exactly, not passed.
    const std::string dir = "src/" + std::string(30, 'd');  // 34 + 1 + 44 = 79
    fs::create_directories(dir);
    WriteAll(dir + "/" + std::string(44, 'f'), Text("x"));
    fs::create_directory("w");
    WriteAll("w/" + k47, Text("y"));
    const std::string image79 = "o" + std::string(78, 'i');
    ASSERT_EQ(Pack(dir, "a.img"), 1) << log_;
    ASSERT_EQ(Pack("w", image79), 1) << log_;
    const Bytes img = ReadAll(image79);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&img[256])), k47);
    // A 47-character name ends with a zero at byte 47, and byte 48 is zero as well.
    EXPECT_EQ(img[256 + 47], 0);
    EXPECT_EQ(img[256 + 48], 0);
}

TEST_F(Packer, ReadOnlySourcesArePacked) {
    fs::create_directory("ro");
    WriteAll("ro/page", Text("read only"));
    fs::permissions("ro/page", fs::perms::owner_read);
    fs::permissions("ro", fs::perms::owner_read | fs::perms::owner_exec);
    EXPECT_EQ(Pack("ro", "o.img"), 1) << log_;
    // Write permission comes back so the entries of ro can be deleted afterwards. Without it, its
    // file cannot be removed.
    fs::permissions("ro", fs::perms::owner_all);
}

TEST_F(Packer, ReplacedImageKeepsItsPermissions) {
    fs::create_directory("d");
    WriteAll("d/a", Text("a"));
    WriteAll("o.img", Text("an earlier image"));
    const fs::perms ownerOnly = fs::perms::owner_read | fs::perms::owner_write;
    fs::permissions("o.img", ownerOnly);
    ASSERT_EQ(Pack("d", "o.img"), 1) << log_;
    // The replaced image keeps mode 0600 and does not take new permissions. Masking with
    // perms::all drops the bits outside the permission set.
    EXPECT_EQ(fs::status("o.img").permissions() & fs::perms::all, ownerOnly);
}
