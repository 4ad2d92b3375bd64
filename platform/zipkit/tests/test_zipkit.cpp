/*
 * Tests the archive writer from the outside: archives are made with CreateZip, ZipAdd and
 * CloseZipZ, and then unzip and Python's zipfile read them, so the writer is not judged by its own
 * code. The fixture gives each test a fresh temporary folder and deletes it afterwards. Other
 * tests look only at result codes, for null handles, archives that cannot be created and refused
 * arguments. The machine needs a shell, unzip and /usr/bin/python3.
 */
#include "zipkit/zipkit.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Returns what the command prints to standard output; error output is caught only when the command
// itself adds 2>&1. The status is the raw value from pclose, where 0 means a normal exit with code
// 0, or -1 when the pipe could not be opened.
std::string runCommand(const std::string& command, int* status) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) {
    *status = -1;
    return out;
  }
  char buffer[4096];
  size_t got;
  while ((got = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, got);
  *status = pclose(pipe);
  return out;
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void writeFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary);
  out << bytes;
}

// The inner call with Z_NULL yields zlib's starting value, and the outer one runs the bytes
// through it. For an empty string the result is that starting value.
uLong crcOf(const std::string& bytes) {
  return crc32(crc32(0L, Z_NULL, 0), reinterpret_cast<const Bytef*>(bytes.data()), uInt(bytes.size()));
}

class ZipKitTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the chosen name over the six X characters, so this has to be a writable array
    // and not a pointer to a literal.
    char pattern[] = "/tmp/zipkit_test_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir = pattern;
  }
  void TearDown() override {
    int status;
    runCommand("rm -rf '" + dir + "'", &status);
  }
  std::string dir;
};

// Entries read back by Python's zipfile: name -> (bytes, stored crc, UTF-8 flag set).
struct Entry {
  std::string bytes;
  unsigned long crc = 0;
  bool utf8Flag = false;
  int method = -1;
  std::string stamp;  // local "yyyy-mm-dd hh:mm:ss" of the entry
};

// Seconds between a local "yyyy-mm-dd hh:mm:ss" text and now.
double secondsFromNow(const std::string& stamp) {
  std::tm t = {};
  // A stamp that does not give all six numbers counts as 1e9 seconds old, which fails the 120
  // second limit in the test.
  if (sscanf(stamp.c_str(), "%d-%d-%d %d:%d:%d", &t.tm_year, &t.tm_mon, &t.tm_mday, &t.tm_hour, &t.tm_min,
             &t.tm_sec) != 6)
    return 1e9;
  t.tm_year -= 1900;
  t.tm_mon -= 1;
  // With -1, mktime works out itself whether daylight saving time applies to that local time.
  t.tm_isdst = -1;
  return std::difftime(std::time(nullptr), std::mktime(&t));
}

// The script writes the bytes of entry i to a file named i in outDir and prints one tab-separated
// line about it. Numbered files keep names such as "sub/dir/entry.txt" from being taken as paths.
// outDir must exist already; if two entries had the same name, the later one would replace the
// earlier in the map.
std::map<std::string, Entry> readWithPython(const std::string& archive, const std::string& outDir) {
  const std::string script =
      "import sys, zipfile, os\n"
      "z = zipfile.ZipFile(sys.argv[1])\n"
      "for i, info in enumerate(z.infolist()):\n"
      "    data = z.read(info)\n"
      "    open(os.path.join(sys.argv[2], str(i)), 'wb').write(data)\n"
      "    stamp = '%04d-%02d-%02d %02d:%02d:%02d' % info.date_time\n"
      "    sys.stdout.buffer.write(('%d\\t%d\\t%d\\t%d\\t%s\\t' % (i, info.CRC, info.flag_bits & 0x800, "
      "info.compress_type, stamp)).encode() + info.filename.encode('utf-8') + b'\\n')\n";
  writeFile(outDir + "/read.py", script);
  int status = 0;
  std::string listing =
      runCommand("/usr/bin/python3 '" + outDir + "/read.py' '" + archive + "' '" + outDir + "'", &status);
  // The ASSERT macros return without a value, so a function that returns a map has to use EXPECT.
  EXPECT_EQ(status, 0) << listing;
  std::map<std::string, Entry> entries;
  std::istringstream lines(listing);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::string index, crc, flag, method, stamp, name;
    std::getline(fields, index, '\t');
    std::getline(fields, crc, '\t');
    std::getline(fields, flag, '\t');
    std::getline(fields, method, '\t');
    std::getline(fields, stamp, '\t');
    // The name is the last field and is read up to the end of the line, so a tab inside it would
    // not cut it short.
    std::getline(fields, name);
    Entry e;
    e.bytes = readFile(outDir + "/" + index);
    e.crc = std::stoul(crc);
    e.utf8Flag = flag != "0";
    e.method = std::stoi(method);
    e.stamp = stamp;
    entries[name] = e;
  }
  return entries;
}

TEST_F(ZipKitTest, MemoryFileAndUtf8EntriesReadBackByIndependentTools) {
  // The fixed seed gives the same bytes on each run, so a failure can be repeated.
  std::mt19937 rng(7);
  // That is 204817 bytes: three full reads of 65536 and a last one of 8209, so the short read that
  // ends the loop in ZipAdd carries data.
  std::string large(200 * 1024 + 17, '\0');  // spans several 64 KiB reads
  for (char& c : large) c = char(rng() % 7);  // compressible but not trivial
  const std::string source = dir + "/source.bin";
  writeFile(source, large);
  const std::string model = "<?xml version='1.0'?><COLLADA/>\n";
  // The literal is split after \x9f because the following e is a hex digit and would be taken into
  // the escape.
  const std::string utf8Name = "gr\xc3\xb6\xc3\x9f" "e-\xd0\xb4\xd0\xb0\xd0\xbd\xd0\xbd\xd1\x8b\xd0\xb5.txt";
  const std::string archive = dir + "/out.kmz";

  HZIP zip = CreateZip(ZvString(archive.c_str()), nullptr);
  ASSERT_NE(zip, nullptr);
  EXPECT_EQ(ZipAdd(zip, "fullarrow.dae", model.data(), unsigned(model.size())), ZR_OK);
  EXPECT_EQ(ZipAdd(zip, "doc.kml", ZvString(source.c_str())), ZR_OK);
  EXPECT_EQ(ZipAdd(zip, ZvString(utf8Name.c_str()), "x", 1), ZR_OK);
  // A null block is accepted when the length is 0 and gives an entry without bytes; with a length
  // of 5 it is refused in a later test.
  EXPECT_EQ(ZipAdd(zip, "empty.txt", nullptr, 0), ZR_OK);
  EXPECT_EQ(ZipAdd(zip, "sub/dir/entry.txt", "abc", 3), ZR_OK);
  EXPECT_EQ(CloseZipZ(zip), ZR_OK);

  int status = 0;
  std::string out = runCommand("unzip -t '" + archive + "' 2>&1", &status);
  EXPECT_EQ(status, 0) << out;
  EXPECT_NE(out.find("No errors detected"), std::string::npos) << out;

  const std::string extractDir = dir + "/py";
  mkdir(extractDir.c_str(), 0700);
  auto entries = readWithPython(archive, extractDir);
  const std::map<std::string, std::string> expected = {{"fullarrow.dae", model},
                                                       {"doc.kml", large},
                                                       {utf8Name, "x"},
                                                       {"empty.txt", ""},
                                                       {"sub/dir/entry.txt", "abc"}};
  // Equal sizes here, together with each expected name being found below, mean the archive holds
  // no other names.
  ASSERT_EQ(entries.size(), expected.size());
  for (const auto& [name, bytes] : expected) {
    SCOPED_TRACE(name);
    ASSERT_EQ(entries.count(name), 1u);
    const Entry& e = entries[name];
    EXPECT_EQ(e.bytes, bytes);
    EXPECT_EQ(e.crc, crcOf(bytes));
    EXPECT_TRUE(e.utf8Flag);
    EXPECT_EQ(e.method, 8);  // deflate
    // DOS time: two-second steps, local time of the moment the entry was added.
    const double age = secondsFromNow(e.stamp);
    EXPECT_GE(age, -2.0) << e.stamp;
    EXPECT_LE(age, 120.0) << e.stamp;
  }
  // The large entry is really compressed.
  struct stat st;
  ASSERT_EQ(stat(archive.c_str(), &st), 0);
  // The size of the whole archive, headers and the other entries included, is held against the
  // large source alone.
  EXPECT_LT(st.st_size, off_t(large.size()));
}

TEST_F(ZipKitTest, NullHandleIsAcceptedByEveryCall) {
  // The handle is checked before the name and the source file, so the result does not depend on
  // whether /etc/hostname exists.
  EXPECT_EQ(ZipAdd(nullptr, "a.txt", "a", 1), ZR_NOTINITED);
  EXPECT_EQ(ZipAdd(nullptr, "a.txt", ZvString("/etc/hostname")), ZR_NOTINITED);
  EXPECT_EQ(CloseZipZ(nullptr), ZR_NOTINITED);
}

TEST_F(ZipKitTest, CreateFailsWithoutFileOrWithPassword) {
  EXPECT_EQ(CreateZip(ZvString((dir + "/missing/folder/a.zip").c_str()), nullptr), nullptr);
  EXPECT_EQ(CreateZip(ZvString(""), nullptr), nullptr);
  const std::string path = dir + "/secret.zip";
  // The password is refused before the file is opened, which is why no file may appear at the
  // path.
  EXPECT_EQ(CreateZip(ZvString(path.c_str()), "password"), nullptr);
  EXPECT_NE(access(path.c_str(), F_OK), 0);  // nothing created
}

TEST_F(ZipKitTest, UnsafeNamesAndBadArgumentsAreRefused) {
  const std::string archive = dir + "/names.zip";
  HZIP zip = CreateZip(ZvString(archive.c_str()), nullptr);
  ASSERT_NE(zip, nullptr);
  const std::string source = dir + "/s.txt";
  writeFile(source, "data");
  // Both forms of ZipAdd get each name. The source file exists, so ZR_ARGS can only come from the
  // name check.
  for (const char* name : {"../x", "a/../../x", "..", "/etc/passwd", "\\x", "", "a/..b"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(ZipAdd(zip, name, "a", 1), ZR_ARGS);
    EXPECT_EQ(ZipAdd(zip, name, ZvString(source.c_str())), ZR_ARGS);
  }
  EXPECT_EQ(ZipAdd(zip, "null.bin", nullptr, 5), ZR_ARGS);
  EXPECT_EQ(ZipAdd(zip, "missing.bin", ZvString((dir + "/missing").c_str())), ZR_NOFILE);
  // Opening a folder for reading can succeed, so it is the regular-file check after fstat that
  // gives ZR_NOFILE. No entry has been opened by then.
  EXPECT_EQ(ZipAdd(zip, "folder.bin", ZvString(dir.c_str())), ZR_NOFILE);
  // The refusals before this leave the handle usable, so a good entry still goes in.
  EXPECT_EQ(ZipAdd(zip, "ok.txt", ZvString(source.c_str())), ZR_OK);
  EXPECT_EQ(CloseZipZ(zip), ZR_OK);

  int status = 0;
  std::string out = runCommand("unzip -l '" + archive + "' 2>&1", &status);
  EXPECT_EQ(status, 0) << out;
  EXPECT_NE(out.find("ok.txt"), std::string::npos);
  EXPECT_NE(out.find("1 file"), std::string::npos) << out;  // only the accepted entry
}

}  // namespace
