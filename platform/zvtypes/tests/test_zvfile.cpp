/*
 * Exercises the ZvFile functions against real files in the temporary directory. Failed opens and
 * creates must return their own result codes and leave the handle closed. One text file is then
 * written, read back line by line, measured by seeking, extended and emptied, so each step relies
 * on the bytes left by the one before.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "zvtypes/zvfile.h"

namespace {

// The process id keeps parallel runs apart, and the name separates the tests within a run.
std::string tempPath(const char* name) {
  const char* dir = std::getenv("TMPDIR");
  return std::string(dir ? dir : "/tmp") + "/zvfile_" + std::to_string(::getpid()) + "_" + name;
}

TEST(ZvFile, ResultCodes) {
  ZvFile f;
  EXPECT_NE(ZvFile_isOpen(&f), 0);
  EXPECT_EQ(ZvFile_open(&f, "/nonexistent/dir/x", 1), 262);
  EXPECT_EQ(ZvFile_openText(&f, "/nonexistent/dir/x", 0), 262);
  EXPECT_EQ(ZvFile_create(&f, "/nonexistent/dir/x", 1), 271);
  EXPECT_EQ(ZvFile_createText(&f, "/nonexistent/dir/x", 0), 271);
  EXPECT_NE(ZvFile_isOpen(&f), 0);
  std::string p = tempPath("codes");
  EXPECT_EQ(ZvFile_create(&f, p.c_str(), 1), 0);
  EXPECT_EQ(ZvFile_isOpen(&f), 0);  // 0 means open
  ZvFile_destruct(&f);
  std::remove(p.c_str());
}

TEST(ZvFile, LinesReadWriteSeek) {
  std::string p = tempPath("lines");
  ZvFile f;
  ASSERT_EQ(ZvFile_createText(&f, p.c_str(), 1), 0);
  EXPECT_EQ(ZvFile_puts(&f, "first\r\nsecond\n\nlast"), 0);
  ZvFile_close(&f);

  ASSERT_EQ(ZvFile_openText(&f, p.c_str(), 1), 0);
  ZvString line;
  std::vector<std::string> lines;
  while (ZvFile_getline(&f, &line) == 0) lines.push_back(line.c_str());
  EXPECT_EQ(lines, (std::vector<std::string>{"first\r", "second", "", "last"}));
  EXPECT_NE(ZvFile_eof(&f), 0);

  // Offset 0 counted from the end gives the file size: 7 + 7 + 1 + 4 = 19 bytes.
  EXPECT_EQ(ZvFile_seek_r(&f, 0), 0);
  EXPECT_EQ(ZvFile_tell(&f), 19);
  // Byte 6 is the newline after "first\r", so the read starts there.
  EXPECT_EQ(ZvFile_seek(&f, 6), 0);
  char buf[7] = {};
  EXPECT_EQ(ZvFile_read(&f, buf, 1, 6), 6u);
  EXPECT_STREQ(buf, "\nsecon");
  ZvFile_close(&f);

  // Read and write keeping the contents, then reopen emptying it.
  ASSERT_EQ(ZvFile_open(&f, p.c_str(), 0), 0);
  // Moving to the end makes the write append: 19 + 2 = 21.
  ZvFile_seek_r(&f, 0);
  EXPECT_EQ(ZvFile_write(&f, "!!", 1, 2), 2u);
  ZvFile_flush(&f);
  EXPECT_EQ(ZvFile_tell(&f), 21);
  EXPECT_EQ(ZvFile_reopen(&f, "wb"), 0);
  ZvFile_seek_r(&f, 0);
  EXPECT_EQ(ZvFile_tell(&f), 0);
  ZvFile_destruct(&f);
  std::remove(p.c_str());
}

}  // namespace
