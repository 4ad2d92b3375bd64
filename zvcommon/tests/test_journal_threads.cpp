/*
 * Checks that journal lines stay whole when several threads write at once. Workers write numbered
 * lines, either through the shared gJournal or through a journal of their own whose output is
 * moved to a host journal, and the log file is then read back and compared by worker, index and
 * thread text. Each test joins its threads first, then ends the journal, and reads the file last.
 * One more case checks that text pending on one thread is not mixed into the line of another.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "journaller.h"
#include "test_journal_support.h"

using journaltest::readFile;
using journaltest::splitLines;

namespace {

const JournalLogLevel kLevels[] = {DEBUG, ALERT, ERROR, FATAL};

void writeLines(int id, int lines) {
  for (int i = 0; i < lines; ++i) {
    // i = 99, 199 and so on take this branch, so 20000 lines give 200 assembled ones per thread.
    // The last piece carries the newline that ends the line.
    if (i % 100 == 99) {
      // A line assembled from several pieces must stay whole as well.
      gJournal->writeTime();
      gJournal->writeThread();
      gJournal->writeLevel(ERROR);
      gJournal->writeMessage("pieces ");
      gJournal->writeMessage("worker " + std::to_string(id) + " line " + std::to_string(i) + "\n");
    } else {
      JLOG(kLevels[i % 4], "worker " << id << " line " << i << " value " << i * 0.5);
    }
  }
}

// A library's journal on its own thread: hands its output to the host, logs, goes away.
void libraryThread(const std::string& ownFile, Journaller* host, int id, int lines) {
  // This journal dies when the function returns while the host goes on, so the host must outlive
  // the threads running this.
  Journaller own(ownFile.c_str(), true, ALERT);
  own.setDebugLevel(WRITE);
  own.moveLogs(host, true);
  for (int i = 0; i < lines; ++i) JLOG_TO(&own, ALERT, "worker " << id << " line " << i);
}

// Checks that every worker's lines are all there, whole and in order, each worker on
// one thread text of its own.
void expectWorkerLines(const std::vector<std::string>& lines, int workers, int perWorker) {
  // next holds the index expected from a worker and starts at 0 through operator[], so a lost,
  // repeated or swapped line fails at the first wrong index.
  std::map<int, int> next;
  std::map<int, std::string> threadOf;
  for (const std::string& line : lines) {
    const std::string::size_type at = line.find(" worker ");
    // The file header and the host's own line carry no worker number and are skipped.
    if (at == std::string::npos) continue;
    int id = -1, index = -1;
    ASSERT_EQ(std::sscanf(line.c_str() + at, " worker %d line %d", &id, &index), 2) << line;
    ASSERT_EQ(index, next[id]) << line;
    ++next[id];
    // Eleven characters cover "<", eight hex digits, ">" and the blank.
    const std::string thread = line.substr(line.find('<'), 11);
    if (threadOf.count(id))
      ASSERT_EQ(threadOf[id], thread) << line;
    else
      threadOf[id] = thread;
  }
  ASSERT_EQ(static_cast<int>(next.size()), workers);
  std::set<std::string> distinct;
  for (const auto& item : next) {
    EXPECT_EQ(item.second, perWorker) << "worker " << item.first;
    distinct.insert(threadOf[item.first]);
  }
  EXPECT_EQ(static_cast<int>(distinct.size()), workers);
}

TEST(JournalThreads, EightThreadsWriteWholeLines) {
  journaltest::TempDir dir;
  const std::string file = dir.file("threads.log");
  const int kThreads = 8, kLines = 20000;
  gJournal = new Journaller(file.c_str(), true, DEBUG);
  gJournal->setDebugLevel(WRITE);
  gJournal->writeFileHeader("threads");
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) threads.emplace_back(writeLines, t, kLines);
  for (std::thread& t : threads) t.join();
  jlTerminate(&gJournal);

  EXPECT_EQ(journaltest::grepNonMatching(file), "0\n");
  const std::vector<std::string> lines = splitLines(readFile(file));
  // 8 * 20000 worker lines and one header line make 160001.
  EXPECT_EQ(lines.size(), static_cast<size_t>(kThreads * kLines + 1));
  expectWorkerLines(lines, kThreads, kLines);
}

TEST(JournalThreads, OtherThreadLineLeavesPendingTextAlone) {
  journaltest::TempDir dir;
  const std::string file = dir.file("pending.log");
  {
    Journaller j(file.c_str(), true, ALERT);
    j.setDebugLevel(WRITE);
    j.writeMessage("first half ");
    // Joining at once completes the other line before the second half is written. It comes first
    // in the file because the pending text has no newline yet.
    std::thread([&j] { j.log(ALERT, "other thread"); }).join();
    j.writeMessage("second half\n");
  }
  const std::vector<std::string> lines = splitLines(readFile(file));
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[0].find("> [ALERT] other thread"), std::string::npos) << lines[0];
  EXPECT_EQ(lines[0].find("half"), std::string::npos) << lines[0];
  EXPECT_EQ(lines[1], "first half second half");
}

TEST(JournalThreads, JournallersOnThreadsShareAndReleaseOneFile) {
  journaltest::TempDir dir;
  const std::string host = dir.file("host.log");
  const int kThreads = 4, kLines = 2000;
  // Held by a pointer so that the host can be destroyed after the joins and before its file is
  // read.
  auto hostJournal = std::make_unique<Journaller>(host.c_str(), true, ALERT);
  hostJournal->setDebugLevel(WRITE);
  Journaller* target = hostJournal.get();
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back(libraryThread, dir.file("own" + std::to_string(t) + ".log"), target, t, kLines);
  }
  hostJournal->log(ALERT, "host line");
  for (std::thread& t : threads) t.join();
  hostJournal.reset();

  EXPECT_EQ(journaltest::grepNonMatching(host), "0\n");
  const std::vector<std::string> lines = splitLines(readFile(host));
  EXPECT_EQ(lines.size(), static_cast<size_t>(kThreads * kLines + 1));
  expectWorkerLines(lines, kThreads, kLines);
  for (int t = 0; t < kThreads; ++t) EXPECT_FALSE(journaltest::fileExists(dir.file("own" + std::to_string(t) + ".log")));
}

}  // namespace
