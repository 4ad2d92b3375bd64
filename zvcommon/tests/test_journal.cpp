/*
 * Checks the journaller by comparing whole log files and captured error output, byte for byte,
 * with text built by a few helpers. The fixture swaps in a fixed clock so that time stamps are
 * predictable, and afterwards it takes down the global journal, the additional logger and the
 * clock, which all tests in the process share. Some tests log through the JLOG macro, which goes
 * to gJournal and puts the function name before the message; others call a local Journaller, whose
 * messages appear as given. A file is read only after the journaller was destroyed or flushed, or
 * after a line at its flush level, because lower lines may still be held back.
 */
#include <gtest/gtest.h>

#include <signal.h>

#include <clocale>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <iomanip>
#include <locale>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "journaller.h"
#include "test_journal_support.h"
#include "zvtypes/zvtime.h"

using journaltest::readFile;
using journaltest::StderrCapture;
using journaltest::threadText;

namespace {

// 2009-02-13 23:31:30.123 UTC.
ZvTimeStamp fixedClock() { return 1234567890123LL; }
// 5007 milliseconds print as 5.007, a seconds part of one digit, which makes the padding of the
// time column visible.
ZvTimeStamp earlyClock() { return 5007; }

// The milliseconds of fixedClock split into seconds and a three-digit rest. The seconds already
// fill ten characters, so no padding appears here.
const std::string kStamp = "1234567890.123 ";

// "<stamp><thread><tag><level><function> <message>\n" as the calling thread writes it.
std::string expectedLine(const char* level, const std::string& message, const std::string& tag = "") {
  // The level text must bring its own brackets and trailing blank, as in "[ALERT] ". A line logged
  // through JLOG also needs the function name at the front of the message.
  return kStamp + threadText() + tag + level + message + "\n";
}

// Counts how often it is written into a stream, to see whether a message was formatted.
struct FormatCounter {
  // A pointer, because operator<< receives the object as const and often as a temporary; the count
  // has to reach the int of the caller.
  int* count;
};
std::ostream& operator<<(std::ostream& os, const FormatCounter& c) {
  ++*c.count;
  return os << "counted";
}

// The FormatCounter stands inside the macro argument, so it is written only if JLOG really builds
// the message. The name of this function is part of the expected line, "emitAt message counted",
// so renaming it breaks the routing test.
void emitAt(JournalLogLevel level, int* formatted) { JLOG(level, "message " << FormatCounter{formatted}); }

// GoogleTest builds a new fixture object for each test, so each test works in its own TempDir and
// file names may repeat between tests.
class JournalTest : public ::testing::Test {
 protected:
  void SetUp() override { ZvTimeStamp_setClock(fixedClock); }
  // Also runs when a test stops early at an ASSERT, so gJournal is null again for the next test.
  // Many tests never set gJournal or have already ended it; jlTerminate accepts a null journal.
  // The sink is a local object of its test, so its pointer must not stay registered.
  void TearDown() override {
    jlTerminate(&gJournal);
    Journaller::setAdditionalLogger(nullptr);
    ZvTimeStamp_setClock(nullptr);
  }
  std::string path(const std::string& name) const { return dir_.file(name); }

  journaltest::TempDir dir_;
};

TEST_F(JournalTest, RoutingByLogAndDebugLevel) {
  enum Where { Nowhere, File, Stderr, Both };
  // The rows follow three rules, with levels rising from TRACE, DEBUG, ALERT, ERROR and FATAL to
  // WRITE. The file takes a message at or above the log level. The error output takes it only
  // strictly above the debug level. It is formatted if it reaches the lower of the two levels.
  // With log level FATAL and debug level DEBUG, a DEBUG message is therefore formatted but not
  // above DEBUG, and lands nowhere, while ALERT goes to the error output alone.
  struct Row {
    JournalLogLevel logLevel, debugLevel, message;
    bool formatted;
    Where where;
  } rows[] = {
      // Log level ALERT, debug level FATAL: only WRITE is echoed; TRACE and DEBUG not formatted.
      {ALERT, FATAL, TRACE, false, Nowhere},
      {ALERT, FATAL, DEBUG, false, Nowhere},
      {ALERT, FATAL, ALERT, true, File},
      {ALERT, FATAL, ERROR, true, File},
      {ALERT, FATAL, FATAL, true, File},
      {ALERT, FATAL, WRITE, true, Both},
      // A new journaller at ERROR: both levels ERROR.
      {ERROR, ERROR, ALERT, false, Nowhere},
      {ERROR, ERROR, ERROR, true, File},
      {ERROR, ERROR, FATAL, true, Both},
      {ERROR, ERROR, WRITE, true, Both},
      // Log level FATAL, debug level DEBUG: a DEBUG message is formatted but written nowhere.
      {FATAL, DEBUG, TRACE, false, Nowhere},
      {FATAL, DEBUG, DEBUG, true, Nowhere},
      {FATAL, DEBUG, ALERT, true, Stderr},
      {FATAL, DEBUG, FATAL, true, Both},
  };
  int index = 0;
  for (const Row& r : rows) {
    SCOPED_TRACE(testing::Message() << "row " << index);
    const std::string file = path("route" + std::to_string(index++) + ".log");
    gJournal = new Journaller(file.c_str(), true, r.logLevel);
    // Skipped when both levels are equal, so that the ERROR rows test the debug level that the
    // constructor itself sets.
    if (r.debugLevel != r.logLevel) gJournal->setDebugLevel(r.debugLevel);
    int formatted = 0;
    StderrCapture capture;
    emitAt(r.message, &formatted);
    const std::string err = capture.finish();
    // Ends the journal before the file is read, so the result does not depend on what the flush
    // level would still hold back.
    jlTerminate(&gJournal);

    const std::string line = expectedLine(gLogLevelString[r.message], "emitAt message counted");
    EXPECT_EQ(formatted, r.formatted ? 1 : 0);
    EXPECT_EQ(readFile(file), (r.where == File || r.where == Both) ? line : "");
    EXPECT_EQ(err, (r.where == Stderr || r.where == Both) ? line : "");
  }
}

TEST_F(JournalTest, NullJournalWritesAndFormatsNothing) {
  // A precondition: a journal left over from an earlier test would make the checks below
  // meaningless.
  ASSERT_EQ(gJournal, nullptr);
  int formatted = 0;
  StderrCapture capture;
  // WRITE is the highest level, so no threshold can be the reason for the silence; only the null
  // journal can.
  emitAt(WRITE, &formatted);
  EXPECT_EQ(capture.finish(), "");
  EXPECT_EQ(formatted, 0);
}

TEST_F(JournalTest, LineFormatTimeTagAndDateTime) {
  const std::string file = path("format.log");
  {
    Journaller j(file.c_str(), true, TRACE);
    // No level lies above WRITE, so this debug level turns the echo to the error output off. Most
    // tests below set it to keep their output quiet.
    j.setDebugLevel(WRITE);
    j.log(TRACE, "plain");
    j.setTag("drv:");
    EXPECT_EQ(j.tag(), "drv:");
    j.log(DEBUG, "tagged");
    j.setTag("");
    ZvTimeStamp_setClock(earlyClock);
    j.log(ALERT, "early");  // seconds right-aligned in ten characters
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    // The time zone was set to UTC just before, so that the date text does not depend on the zone
    // of the machine that runs the test.
    j.setUseDateTime(true);
    ZvTimeStamp_setClock(fixedClock);
    j.log(ERROR, "dated");  // no separator after the date text
  }
  // The inner block has ended by now, so the destructor has written out the lines below the flush
  // level, such as TRACE and DEBUG.
  EXPECT_EQ(readFile(file), expectedLine("[TRACE] ", "plain") + expectedLine("[DEBUG] ", "tagged", "drv:") +
                                "         5.007 " + threadText() + "[ALERT] early\n" + "2009-02-13 23:31:30.123" +
                                threadText() + "[ERROR] dated\n");
}

TEST_F(JournalTest, MessageEndsAndPendingPieces) {
  const std::string file = path("pieces.log");
  {
    Journaller j(file.c_str(), true, TRACE);
    j.setDebugLevel(WRITE);
    j.log(ALERT, "ends in break\n");  // its own line, then a lone line break
    j.log(ALERT, "");                 // header and line break
    // Without a line end the text only waits in the line of this thread, and the next log call
    // appends its header and message behind it.
    j.writeMessage("pending ");
    j.log(ALERT, "after pending");  // pending text stays at the front
    // Pieces: an empty tag is skipped and does not end the line.
    j.writeTime();
    j.writeThread();
    j.writeTag();
    j.writeLevel(FATAL);
    j.writeMessage("by pieces\r");  // a carriage return ends the line too
    j.writeMessage("unfinished");
    // Writes the waiting text as it stands, without adding a line break.
    j.flushLine();
    j.writeMessage("abc");
    j.writeMessage("");  // an empty piece ends the line
    j.writeMessage("dropped at destruction");
  }
  const std::string header = kStamp + threadText();
  // Neither flushLine nor the empty piece adds a break, so the last two texts run together as
  // "unfinishedabc".
  EXPECT_EQ(readFile(file), header + "[ALERT] ends in break\n" + "\n" + header + "[ALERT] \n" + "pending " +
                                header + "[ALERT] after pending\n" + header + "[FATAL] by pieces\r" +
                                "unfinished" + "abc");
}

TEST_F(JournalTest, FlushLevelFlushesTheFile) {
  const std::string file = path("flush.log");
  Journaller j(file.c_str(), true, TRACE);
  j.setDebugLevel(WRITE);
  EXPECT_EQ(j.flushLevel(), ALERT);
  // DEBUG passes the log level TRACE but lies below the flush level ALERT, so the line is accepted
  // and the file still reads as empty.
  j.log(DEBUG, "held back");
  EXPECT_EQ(readFile(file), "");
  // A line at the flush level pushes out everything before it too, so both lines appear, in the
  // order they were logged.
  j.log(ALERT, "flushed");
  EXPECT_EQ(readFile(file), expectedLine("[DEBUG] ", "held back") + expectedLine("[ALERT] ", "flushed"));
  j.log(DEBUG, "held again");
  // The count stays at two: the third line is held until the explicit flush.
  EXPECT_EQ(journaltest::splitLines(readFile(file)).size(), 2u);
  j.flush();
  EXPECT_EQ(journaltest::splitLines(readFile(file)).size(), 3u);
  j.setFlushLevel(TRACE);
  j.log(TRACE, "flushed at trace");
  EXPECT_EQ(journaltest::splitLines(readFile(file)).size(), 4u);
}

TEST_F(JournalTest, LevelNoticesAndHeader) {
  const std::string file = path("notice.log");
  std::string err;
  {
    Journaller j(file.c_str(), true, ALERT);
    j.setDebugLevel(WRITE);
    j.setLogLevel(ERROR);  // no report flag: silent
    // The level is ERROR already, yet the notice is written: the report flag alone decides.
    // Notices go out at WRITE, so raising the log level does not suppress them.
    j.setLogLevel(ERROR, true);
    EXPECT_EQ(j.logLevel(), ERROR);
    j.setFlushLevel(DEBUG, true);
    EXPECT_EQ(j.flushLevel(), DEBUG);
    j.writeFileHeader("orbiscope");
    // With an empty name the " for ..." part of the header is left out.
    j.writeFileHeader("");
    StderrCapture capture;
    // The new level is in force before the notice is written. Under the former level WRITE the
    // notice would not have been echoed.
    j.setDebugLevel(FATAL, true);  // now above the debug level: echoed as well
    EXPECT_EQ(j.debugLevel(), FATAL);
    err = capture.finish();
  }
  const std::string debugNotice =
      expectedLine("[WRITE] ", "setDebugLevel Debugger output log level set to [FATAL] ");
  EXPECT_EQ(readFile(file),
            expectedLine("[WRITE] ", "setLogLevel Log level set to [ERROR] ") +
                expectedLine("[WRITE] ", "setFlushLevel Flush level switched to [DEBUG] ") +
                expectedLine("[WRITE] ", "writeFileHeader Journaller logging to " + file +
                                             " for orbiscope on 2009-02-13 23:31:30.123") +
                expectedLine("[WRITE] ", "writeFileHeader Journaller logging to " + file +
                                             " on 2009-02-13 23:31:30.123") +
                debugNotice);
  EXPECT_EQ(err, debugNotice);
}

TEST_F(JournalTest, CallstackMarkers) {
  const std::string file = path("stack.log");
  {
    Journaller j(file.c_str(), true, ALERT);
    j.setDebugLevel(TRACE);  // below the log level: still nothing, not even on the error output
    StderrCapture capture;
    // By the routing rules for ordinary messages, DEBUG would be echoed here, as it lies above the
    // debug level TRACE. writeCallstack writes nothing at all once the level is below the log
    // level.
    j.writeCallstack(DEBUG);
    EXPECT_EQ(capture.finish(), "");
    j.setDebugLevel(WRITE);
    j.writeCallstack(ERROR);
  }
  const std::string begin = "************ Dump Begin ************";
  const std::string end = "************* Dump End *************";
  // Both banners have the same width: 12 stars on each side of " Dump Begin " and 13 on each side
  // of " Dump End " give 36 characters.
  EXPECT_EQ(begin.size(), 36u);
  EXPECT_EQ(end.size(), 36u);
  // Only the two banners carry a header; the text between them is a bare line.
  EXPECT_EQ(readFile(file), expectedLine("[ERROR] ", "writeCallstack " + begin) +
                                "Stack trace is not available\n" +
                                expectedLine("[ERROR] ", "writeCallstack " + end));
  EXPECT_EQ(getStackDump(true), "\n\tStack trace is not available");
  EXPECT_EQ(getStackDump(false), "\n\tStack trace is not available");
}

// Stands in for a host's logger: wantsLevel filters by a minimum, and logLine keeps a record of
// what it was given.
struct RecordingSink : AbstractAdditionalLogger {
  struct Call {
    JournalLogLevel level;
    // Strings, not pointers, so that a record stays valid whatever happens to the arguments after
    // logLine returns.
    std::string file, function, message;
    int line;
  };
  JournalLogLevel minimum = ERROR;
  std::vector<Call> calls;
  bool wantsLevel(JournalLogLevel level) override { return level >= minimum; }
  void logLine(JournalLogLevel level, const char* sourceFile, int32_t sourceLine, const char* function,
               const std::string& message) override {
    // The order follows the members of Call, where the line number comes last, and not the
    // parameters of logLine.
    calls.push_back({level, sourceFile, function, message, sourceLine});
  }
};

void sinkStatement(JournalLogLevel level) { JLOG(level, "value " << 42); }

TEST_F(JournalTest, AdditionalSinkReceivesMessagesWithoutPrefix) {
  RecordingSink sink;
  Journaller::setAdditionalLogger(&sink);
  sinkStatement(ERROR);  // no journal: the sink still receives it
  sinkStatement(ALERT);  // not wanted
  // Must stop the test on failure, since calls[0] is read next. ALERT lies below the minimum
  // ERROR, so one call is left.
  ASSERT_EQ(sink.calls.size(), 1u);
  EXPECT_EQ(sink.calls[0].level, ERROR);
  // The sink gets the file name without its directory, and the function name as an argument of its
  // own, not inside the message.
  EXPECT_EQ(sink.calls[0].file, "test_journal.cpp");
  EXPECT_EQ(sink.calls[0].function, "sinkStatement");
  EXPECT_EQ(sink.calls[0].message, "value 42");
  EXPECT_GT(sink.calls[0].line, 0);

  const std::string file = path("sink.log");
  gJournal = new Journaller(file.c_str(), true, ALERT);
  gJournal->setDebugLevel(WRITE);
  sink.calls.clear();
  gJournal->writeCallstack(FATAL);
  gJournal->setLogLevel(ALERT, true);  // the journal's own notices reach the sink too
  // Two banners and one level notice make three calls; the stack text between the banners does not
  // reach the sink.
  ASSERT_EQ(sink.calls.size(), 3u);
  EXPECT_EQ(sink.calls[0].message, "************ Dump Begin ************");
  EXPECT_EQ(sink.calls[0].function, "writeCallstack");
  EXPECT_EQ(sink.calls[1].message, "************* Dump End *************");
  EXPECT_EQ(sink.calls[2].level, WRITE);
  EXPECT_EQ(sink.calls[2].function, "setLogLevel");
  EXPECT_EQ(sink.calls[2].message, "Log level set to [ALERT] ");
}

TEST_F(JournalTest, MoveLogFileCarriesContentOver) {
  const std::string oldFile = path("old.log"), newFile = path("new.log");
  Journaller j(oldFile.c_str(), true, ALERT);
  j.setDebugLevel(WRITE);
  j.writeFileHeader("ortivo");
  j.log(ALERT, "before");
  j.moveLogFile(oldFile.c_str(), false, true);  // same file: nothing, no notice
  // The second argument asks for the old file to be removed once its content is in the new one.
  j.moveLogFile(newFile.c_str(), true, true);
  EXPECT_FALSE(journaltest::fileExists(oldFile));
  EXPECT_STREQ(j.filename().c_str(), newFile.c_str());
  j.log(ERROR, "after");
  j.flush();
  // The carried lines are copied unchanged, so the header still names the old file. The notice
  // follows them, as it was written before the switch.
  EXPECT_EQ(readFile(newFile),
            expectedLine("[WRITE] ", "writeFileHeader Journaller logging to " + oldFile +
                                         " for ortivo on 2009-02-13 23:31:30.123") +
                expectedLine("[ALERT] ", "before") +
                expectedLine("[WRITE] ", "moveLogFile Switching to file " + newFile) + expectedLine("[ERROR] ", "after"));
}

TEST_F(JournalTest, MoveLogFileKeepsOldFileAndAppendsToExistingTarget) {
  const std::string oldFile = path("keep.log"), newFile = path("existing.log");
  journaltest::writeFile(newFile, "earlier run\n");
  {
    Journaller j(oldFile.c_str(), true, ALERT);
    j.setDebugLevel(WRITE);
    j.log(ALERT, "one");
    // The old file is kept this time. The notice is in both files, because it goes into the old
    // one before the content is copied.
    j.moveLogFile(newFile.c_str(), false, false);
  }
  const std::string notice = expectedLine("[WRITE] ", "moveLogFile Switching to file " + newFile);
  EXPECT_EQ(readFile(oldFile), expectedLine("[ALERT] ", "one") + notice);
  EXPECT_EQ(readFile(newFile), "earlier run\n" + expectedLine("[ALERT] ", "one") + notice);
}

TEST_F(JournalTest, UnusableFileDropsLinesButEchoes) {
  const std::string bad = path("missing/sub/x.log"), newFile = path("fresh.log");
  // The directory does not exist, so the file cannot be opened. The debug level stays at ALERT
  // here, which lets FATAL and WRITE through to the error output but not ALERT itself.
  Journaller j(bad.c_str(), false, ALERT);
  std::string err;
  {
    StderrCapture capture;
    j.writeFileHeader("app");
    j.log(FATAL, "still echoed");
    j.log(ALERT, "dropped");
    j.flush();
    err = capture.finish();
  }
  EXPECT_EQ(err, expectedLine("[WRITE] ", "writeFileHeader Journaller logging to " + bad +
                                             " for app on 2009-02-13 23:31:30.123") +
                     expectedLine("[FATAL] ", "still echoed"));
  EXPECT_FALSE(journaltest::fileExists(bad));
  EXPECT_FALSE(j.writeRaw("x", 1));

  // Nothing to carry over: the new file starts with the header and no notice is written.
  j.setDebugLevel(WRITE);
  j.moveLogFile(newFile.c_str(), true, true);
  j.flush();
  // The name "app" was given to writeFileHeader while no file was open. It is remembered and
  // appears in the header of the new file, next to the new path.
  EXPECT_EQ(readFile(newFile), expectedLine("[WRITE] ", "writeFileHeader Journaller logging to " + newFile +
                                                            " for app on 2009-02-13 23:31:30.123"));
}

TEST_F(JournalTest, MovingToAnUnusableFileKeepsTheOldOne) {
  const std::string oldFile = path("precious.log"), lib = path("lib2.log"), bad = path("gone/x.log");
  Journaller j(oldFile.c_str(), true, ALERT);
  j.setDebugLevel(WRITE);
  j.log(ALERT, "keep me");
  // Removal is requested, but the target cannot be opened, so the old file must survive with its
  // content. The notice was already written by then and stays in it.
  j.moveLogFile(bad.c_str(), true, true);
  EXPECT_EQ(readFile(oldFile),
            expectedLine("[ALERT] ", "keep me") + expectedLine("[WRITE] ", "moveLogFile Switching to file " + bad));

  Journaller orphan(bad.c_str(), true, ALERT);
  Journaller own(lib.c_str(), true, ALERT);
  own.setDebugLevel(WRITE);
  own.log(ALERT, "library line");
  // The other journaller has no open file to share, so this one keeps its own, and the removal
  // flag has no effect.
  own.moveLogs(&orphan, true);
  EXPECT_EQ(readFile(lib), expectedLine("[ALERT] ", "library line"));
}

TEST_F(JournalTest, MoveLogsSharesTheTargetFile) {
  const std::string mine = path("lib.log"), host = path("host.log"), bad = path("none/x.log");
  auto hostJournal = std::make_unique<Journaller>(host.c_str(), true, ALERT);
  hostJournal->setDebugLevel(WRITE);
  auto libJournal = std::make_unique<Journaller>(mine.c_str(), true, ALERT);
  libJournal->setDebugLevel(WRITE);
  hostJournal->log(ALERT, "host first");
  libJournal->log(ALERT, "lib first");
  // Appends the content of the library's log to the host's file, removes the old file and shares
  // the host's from then on. Unlike moveLogFile it writes no notice.
  libJournal->moveLogs(hostJournal.get(), true);
  libJournal->moveLogs(hostJournal.get(), true);  // same file now: nothing
  EXPECT_FALSE(journaltest::fileExists(mine));
  EXPECT_STREQ(libJournal->filename().c_str(), host.c_str());
  // The file is counted by its users: the host gives up its share, and the next line still arrives
  // through the library's.
  hostJournal.reset();  // the file stays open for the other sharer
  libJournal->log(ERROR, "lib second");

  // A journaller without a usable file carries nothing over.
  Journaller orphan(bad.c_str(), true, ALERT);
  orphan.setDebugLevel(WRITE);
  orphan.moveLogs(libJournal.get(), true);
  orphan.log(FATAL, "orphan");
  libJournal.reset();
  orphan.flush();
  EXPECT_EQ(readFile(host), expectedLine("[ALERT] ", "host first") + expectedLine("[ALERT] ", "lib first") +
                                expectedLine("[ERROR] ", "lib second") + expectedLine("[FATAL] ", "orphan"));
}

TEST_F(JournalTest, InitReplacesTheFileSilently) {
  const std::string first = path("first.log"), second = path("second.log");
  Journaller j(first.c_str(), true, ALERT);
  j.setDebugLevel(WRITE);
  j.log(ALERT, "a");
  // Unlike moveLogFile, this carries no lines over: "a" stays in the first file and the second
  // starts with "b".
  j.init(second.c_str(), true);
  j.log(ALERT, "b");
  j.flush();
  EXPECT_EQ(readFile(first), expectedLine("[ALERT] ", "a"));
  EXPECT_EQ(readFile(second), expectedLine("[ALERT] ", "b"));
}

TEST_F(JournalTest, JournalFileOpensAppendsAndPurges) {
  const std::string file = path("jf.log");
  journaltest::writeFile(file, "kept\n");
  {
    JournalFile f(file.c_str(), false);
    EXPECT_TRUE(f.isOpen());
    f << std::string("appended\n");
    // The count is 1 from construction on, with no addRef needed. addRef and removeRef both return
    // the new count.
    EXPECT_EQ(f.refCount(), 1);
    EXPECT_EQ(f.addRef(), 2);
    EXPECT_EQ(f.removeRef(), 1);
    EXPECT_STREQ(f.filename().c_str(), file.c_str());
  }
  EXPECT_EQ(readFile(file), "kept\nappended\n");
  { JournalFile f(file.c_str(), true); }
  // Opening with the second argument true empties an existing file, even if nothing is written
  // afterwards.
  EXPECT_EQ(readFile(file), "");
  {
    JournalFile created(path("created.log").c_str(), false);
    EXPECT_TRUE(created.isOpen());
    JournalFile closed(path("no/dir.log").c_str(), false);
    EXPECT_FALSE(closed.isOpen());
    // Writing to a file that failed to open is dropped without an error; only writeRaw reports it,
    // by returning false.
    closed << std::string("ignored");
    closed.flush();
    EXPECT_FALSE(closed.writeRaw("x", 1));
  }
  EXPECT_TRUE(journaltest::fileExists(path("created.log")));
}

TEST_F(JournalTest, ThreaderLinesAndFlushAll) {
  const std::string file = path("threader.log");
  JournalThreader t;
  // The real key of this thread is used next to the made-up keys 1 and 2, so several lines exist
  // without starting threads.
  const JournalThreader::Key me = JournalThreader::currentKey();
  EXPECT_EQ(t.lineLevel(me), WRITE);
  EXPECT_EQ(t.setLineLevel(me, DEBUG), WRITE);
  EXPECT_EQ(t.lineLevel(me), DEBUG);
  t.line(me) = "mine\n";
  t.line(JournalThreader::Key(1)) = "low\n";
  t.line(JournalThreader::Key(2));  // empty: skipped
  {
    JournalFile f(file.c_str(), true);
    // Writes the line but does not clear it, so flushAll writes the same text a second time.
    t.writeLine(me, &f);
    EXPECT_EQ(t.line(me), "mine\n");  // kept
    t.flushAll(&f);
  }
  EXPECT_EQ(t.line(me), "");
  EXPECT_EQ(t.line(JournalThreader::Key(1)), "");
  // flushAll clears the texts but leaves the level stored for each thread.
  EXPECT_EQ(t.lineLevel(me), DEBUG);
  // flushAll goes through the lines in key order, so the place of "low" depends on how this
  // thread's key compares with 1. The first "mine" comes from writeLine.
  const std::string expectOrder = me < JournalThreader::Key(1) ? "mine\nmine\nlow\n" : "mine\nlow\nmine\n";
  EXPECT_EQ(readFile(file), expectOrder);

  StderrCapture capture;
  // The percent signs must come out unchanged, which shows that the line is not used as a printf
  // format. A null file sends it to the error output.
  t.line(me) = "to stderr %s %n\n";
  t.flushAll(nullptr);
  EXPECT_EQ(capture.finish(), "to stderr %s %n\n");
}

// The tag runs from behind the last slash to the first dot after it. "driver.main.log" gives
// "driver", the dot in "/opt/rel.2/trace" does not count, and "/tmp/.x" leaves nothing.
TEST(JournalTags, TagFromFilename) {
  struct Row {
    const char* path;
    const char* tag;
  } rows[] = {
      {"/var/log/driver.main.log", "driver"}, {"/opt/rel.2/trace", "trace"}, {"/tmp/.x", ""},
      {"plain", "plain"},                      {"a/b.c/d", "d"},              {"name.log", "name"},
      {"dir/", ""},                            {"", ""},
  };
  for (const Row& r : rows) EXPECT_EQ(Journaller::tagFromFilename(r.path), r.tag) << r.path;
}

// jlTerminate takes the address of the pointer so that it can delete the journaller and set the
// caller's pointer to null. Both a null address and a null journaller are accepted.
TEST(JournalTerminate, NullAndOwnedPointers) {
  jlTerminate(nullptr);
  Journaller* none = nullptr;
  jlTerminate(&none);
  EXPECT_EQ(none, nullptr);
  journaltest::TempDir dir;
  Journaller* j = new Journaller(dir.file("t.log").c_str(), true, ALERT);
  jlTerminate(&j);
  EXPECT_EQ(j, nullptr);
}

TEST(JournalHex, WritesUpperCaseHexAndRestoresFlags) {
  std::ostringstream os;
  os << std::showpos;
  const std::ios_base::fmtflags before = os.flags();
  // A plain char is widened with its sign, so -56 prints as FFFFFFC8, while the unsigned char 200
  // prints as C8. The final 10 comes out as "+10" only if decimal output and showpos are back in
  // force.
  os << JlHexLogger<int>(255) << ' ' << JlHexLogger<char>(char(-56)) << ' '
     << JlHexLogger<unsigned char>(200) << ' ' << JlHexLogger<long long>(0x1234567890ABLL) << ' ' << 10;
  EXPECT_EQ(os.str(), "FF FFFFFFC8 C8 1234567890AB +10");
  EXPECT_EQ(os.flags(), before);
}

TEST_F(JournalTest, NumbersIgnoreTheGlobalLocale) {
  const std::string file = path("locale.log");
  // A default-constructed locale is a copy of the global one, kept here to be put back later.
  std::locale previous;
  try {
    std::locale::global(std::locale("de_DE.UTF-8"));
  } catch (const std::runtime_error&) {
    GTEST_SKIP() << "de_DE.UTF-8 not installed";
  }
  // Created after the global locale was changed, because a stream takes over the global locale
  // when it is built. German formatting would write a decimal comma and could group the digits of
  // 1234567.
  gJournal = new Journaller(file.c_str(), true, ALERT);
  gJournal->setDebugLevel(WRITE);
  JLOG(ALERT, 1.5 << " " << 1234567);
  jlTerminate(&gJournal);
  // The global locale belongs to the whole process, so it has to be restored before other tests
  // run.
  std::locale::global(previous);
  EXPECT_EQ(readFile(file), expectedLine("[ALERT] ", "TestBody 1.5 1234567"));
}

// The message text of doubles is the C++ library's own stream text, whatever the
// value, precision and format flags.
TEST_F(JournalTest, DoublesAreWrittenAsAStringStreamWritesThem) {
  const std::string file = path("doubles.log");
  gJournal = new Journaller(file.c_str(), true, ALERT);
  gJournal->setDebugLevel(WRITE);
  // Chosen around the points where the notation changes: with six digits 999999.5 rounds up to
  // 1e+06, and 9.9999995e-5 rounds to 0.0001. Signed zero and the ends of the double range are
  // included.
  std::vector<double> values = {0.0, -0.0, 0.5, 123456.5, 1234565.0, 2.5e-5, 1e-4, 9.9999995e-5, 999999.5,
                                1e21, 1.7976931348623157e308, 4.9e-324, 2.2250738585072014e-308, 1.0 / 3,
                                -2.0 / 3, 0.1 + 0.2, 1e100, 1234567.0, 0.000123456789};
  // The fixed seed gives the same values in each run, so a failure can be repeated.
  std::mt19937_64 rng(17);
  for (int i = 0; i < 3000; ++i) {
    const uint64_t bits = rng();
    double v;
    // Three kinds in turn: multiples of one half up to 999999.5, decimals of up to eight digits
    // divided by up to 10^13, and raw bit patterns, which may also be infinite or not a number.
    if (i % 3 == 0)
      v = 0.5 * static_cast<double>(bits % 2000000);
    else if (i % 3 == 1)
      v = static_cast<double>(bits % 100000000) / std::pow(10.0, static_cast<int>(bits % 14));
    else
      std::memcpy(&v, &bits, sizeof v);
    values.push_back(v);
  }
  std::string expected;
  for (size_t i = 0; i < values.size(); ++i) {
    const int precision = static_cast<int>(i % 18);  // 0 and beyond 15 too
    const double v = values[i];
    std::ostringstream reference;
    reference.imbue(std::locale::classic());
    // Must use the same manipulators in the same order as the JLOG below. Precision and notation
    // last until changed, while setw holds for one value only. "TestBody" is the function name
    // that JLOG puts in front.
    reference << "TestBody " << std::setprecision(precision) << v << ' ' << std::setprecision(6) << v << ' '
              << std::scientific << v << ' ' << std::defaultfloat << std::uppercase << v << ' '
              << std::nouppercase << std::setw(12) << v;
    expected += expectedLine("[ALERT] ", reference.str());
    JLOG(ALERT, std::setprecision(precision) << v << ' ' << std::setprecision(6) << v << ' ' << std::scientific << v
                                             << ' ' << std::defaultfloat << std::uppercase << v << ' '
                                             << std::nouppercase << std::setw(12) << v);
  }
  jlTerminate(&gJournal);
  EXPECT_EQ(readFile(file), expected);
}

// Integers too, with and without base, sign and width flags.
TEST_F(JournalTest, IntegersAreWrittenAsAStringStreamWritesThem) {
  const std::string file = path("integers.log");
  gJournal = new Journaller(file.c_str(), true, ALERT);
  gJournal->setDebugLevel(WRITE);
  // The smallest values are written as a subtraction because a literal is parsed without its sign,
  // and 9223372036854775808 does not fit into long long.
  const long long values[] = {0, 1, -1, 42, -42, 2147483647, -2147483647 - 1, 9223372036854775807LL,
                              -9223372036854775807LL - 1, 1000000, -999999};
  std::string expected;
  for (const long long v : values) {
    // Large values are cut down to the narrower type. Both statements print the same variable, so
    // the comparison holds whatever the cut leaves.
    const int small = static_cast<int>(v);
    const long wide = static_cast<long>(v);
    std::ostringstream reference;
    reference.imbue(std::locale::classic());
    reference << "TestBody " << small << ' ' << wide << ' ' << v << ' ' << std::showpos << small << std::noshowpos
              << ' ' << std::hex << wide << std::dec << ' ' << std::oct << small << std::dec << ' ' << std::setw(9)
              << wide << ' ' << static_cast<short>(v) << ' ' << static_cast<unsigned>(v);
    expected += expectedLine("[ALERT] ", reference.str());
    // Mirrors the reference above piece by piece; a change to one has to be made in the other.
    JLOG(ALERT, small << ' ' << wide << ' ' << v << ' ' << std::showpos << small << std::noshowpos << ' ' << std::hex
                      << wide << std::dec << ' ' << std::oct << small << std::dec << ' ' << std::setw(9) << wide << ' '
                      << static_cast<short>(v) << ' ' << static_cast<unsigned>(v));
  }
  jlTerminate(&gJournal);
  EXPECT_EQ(readFile(file), expected);
}

// Logs while it is being formatted into another statement's message.
struct LogsWhenWritten {};
std::ostream& operator<<(std::ostream& os, const LogsWhenWritten&) {
  // Runs while the outer statement is half formatted, so the inner one needs a text and format
  // state of its own. The function name in its line is "operator<<".
  JLOG(ALERT, "inner " << 7);
  return os << "outer part";
}

void hexStatement() { JLOG(ALERT, std::hex << std::showbase << 255 << std::setprecision(2) << " " << 3.14159); }
void plainStatement() { JLOG(ALERT, 255 << " " << 3.14159); }

TEST_F(JournalTest, StatementsStartWithAFreshFormat) {
  const std::string file = path("format_reset.log");
  gJournal = new Journaller(file.c_str(), true, ALERT);
  gJournal->setDebugLevel(WRITE);
  // Has to run first: it leaves hex, showbase and precision 2 behind. If they carried over, the
  // next statement would print 0xff and 3.1 instead of 255 and 3.14159.
  hexStatement();
  plainStatement();  // the manipulators of the last statement do not carry over
  JLOG(ALERT, "before " << LogsWhenWritten{} << " after");
  jlTerminate(&gJournal);
  // The inner line stands before the outer one, since it is complete before the outer message has
  // been fully built.
  EXPECT_EQ(readFile(file), expectedLine("[ALERT] ", "hexStatement 0xff 3.1") +
                                expectedLine("[ALERT] ", "plainStatement 255 3.14159") +
                                expectedLine("[ALERT] ", "operator<< inner 7") +
                                expectedLine("[ALERT] ", "TestBody before outer part after"));
}

// A signal handler receives only the signal number, so it has to find the journaller through a
// global.
Journaller* gSignalJournal = nullptr;
// An array and not a pointer, so that sizeof gives the text length plus the terminating zero,
// which the handler subtracts.
const char kRawLine[] = "signal 10 caught\n";
void onSignal(int) { gSignalJournal->writeRaw(kRawLine, sizeof kRawLine - 1); }

TEST_F(JournalTest, RawWriteFromASignalHandler) {
  const std::string file = path("raw.log");
  Journaller j(file.c_str(), true, ALERT);
  j.setDebugLevel(WRITE);
  j.log(ALERT, "before");  // flushed, so it stands ahead of the raw text
  // Set before the signal is raised, since the handler uses the pointer without checking it.
  gSignalJournal = &j;
  struct sigaction action = {}, previous = {};
  action.sa_handler = onSignal;
  sigemptyset(&action.sa_mask);
  ASSERT_EQ(sigaction(SIGUSR1, &action, &previous), 0);
  // raise returns only after the handler has run in this thread, so the raw text has been written
  // by the next line.
  ASSERT_EQ(raise(SIGUSR1), 0);
  // The former handler goes back in before the pointer is cleared, so onSignal can no longer be
  // called with a null journaller.
  sigaction(SIGUSR1, &previous, nullptr);
  gSignalJournal = nullptr;
  // Read while the journaller is still alive and without a flush: the raw text reaches the file
  // directly.
  EXPECT_EQ(readFile(file), expectedLine("[ALERT] ", "before") + kRawLine);
}

}  // namespace
