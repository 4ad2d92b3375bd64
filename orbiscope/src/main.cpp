// Start-up of the main program: journal, crash handler, Qt message routing, version
// check, command line, main window; and the shutdown after the event loop.
#include <execinfo.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <QApplication>
#include <QCommandLineParser>
#include <QDir>
#include <QMetaObject>
#include <QStandardPaths>
#include <QTimer>

#include <cstdio>
#include <cstring>
#include <memory>

#include "branding.h"
#include "briocontrol.h"
#include "journaller.h"
#include "orbiscope.h"
#include "zorvekdeviceapi/zvdeviceapi.h"
#include "zvqstring.h"

namespace {

const char kMinimumQtVersion[] = "5.0.1";
const int kCrashSignals[] = {SIGSEGV, SIGILL, SIGABRT, SIGFPE};
const int kMaximumFrames = 64;

// The texts the crash handler writes, made before any signal can arrive.
struct CrashText {
  int signal;
  char line[160];
  size_t length;
};
// One entry per signal in kCrashSignals, with the size derived from that list, so that adding a
// signal there also makes room for its text.
CrashText g_crashTexts[sizeof(kCrashSignals) / sizeof(kCrashSignals[0])];
char g_dumpBegin[64];
size_t g_dumpBeginLength;
char g_dumpEnd[64];
size_t g_dumpEndLength;

// Async-signal-safe writers into a fixed buffer.
struct RawBuffer {
  char text[4096];
  size_t length = 0;
  void append(const char* s, size_t n) {
    // Text that does not fit is cut, so length stays within 4096. The buffer is not
    // null-terminated; writers have to use length.
    if (n > sizeof(text) - length) n = sizeof(text) - length;
    memcpy(text + length, s, n);
    length += n;
  }
  void append(const char* s) { append(s, strlen(s)); }
  // Collects the digits from the lowest up, pads them to the width, then reverses them: 7 in base
  // 10 with width 3 and fill '0' is collected as 7, 0, 0 and written as 007. The do loop gives
  // zero its one digit. The base may be at most 16, the length of the digit table.
  void appendNumber(unsigned long long value, unsigned base, int width, char fill) {
    char digits[32];
    int n = 0;
    do {
      digits[n++] = "0123456789ABCDEF"[value % base];
      value /= base;
    } while (value && n < int(sizeof(digits)));
    while (n < width && n < int(sizeof(digits))) digits[n++] = fill;
    char out[32];
    for (int i = 0; i < n; ++i) out[i] = digits[n - 1 - i];
    append(out, size_t(n));
  }
  // The journal's line head: seconds and milliseconds, thread, level.
  void appendHead() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    appendNumber((unsigned long long)now.tv_sec, 10, 10, ' ');
    append(".");
    // Nanoseconds become whole milliseconds: 45000000 gives 45, written as 045.
    appendNumber((unsigned long long)(now.tv_nsec / 1000000), 10, 3, '0');
    append(" <");
    appendNumber((unsigned long long)(uint32_t)pthread_self(), 16, 8, '0');
    append("> [FATAL] ");
  }
};

void writeOut(const RawBuffer& buffer) {
  // Falls back to standard error when there is no journal yet or the raw write fails.
  if (!gJournal || !gJournal->writeRaw(buffer.text, buffer.length)) {
    ssize_t ignored = ::write(STDERR_FILENO, buffer.text, buffer.length);
    (void)ignored;
  }
}

// Runs inside the signal, where the heap or a lock may be in a broken state, so it uses stack
// buffers and texts made beforehand instead of streams or QString. It writes the head, the stack
// and the end mark, then leaves the process.
extern "C" void crashHandler(int signal) {
  RawBuffer head;
  head.appendHead();
  head.append(g_dumpBegin, g_dumpBeginLength);
  for (const CrashText& text : g_crashTexts) {
    if (text.signal == signal) {
      head.appendHead();
      head.append(text.line, text.length);
    }
  }
  // Written before the stack is walked, so the signal is on record even if backtrace() itself
  // crashes.
  writeOut(head);

  void* frames[kMaximumFrames];
  const int count = backtrace(frames, kMaximumFrames);
  RawBuffer stack;
  // A line takes 24 bytes, so the maximum of 64 frames needs 1536 and fits the buffer.
  for (int i = 0; i < count; ++i) {
    stack.append("\t#");
    stack.appendNumber((unsigned long long)i, 10, 2, '0');
    stack.append(" 0x");
    stack.appendNumber((unsigned long long)(uintptr_t)frames[i], 16, 16, '0');
    stack.append("\n");
  }
  writeOut(stack);

  RawBuffer tail;
  tail.appendHead();
  tail.append(g_dumpEnd, g_dumpEndLength);
  writeOut(tail);
  // Ends at once, without static destructors or exit handlers, which could touch the damaged
  // state. The parent process sees status 255.
  _exit(-1);
}

// Prepares all texts before registering the handler, because snprintf and strsignal are not
// async-signal-safe and must not be called from it.
void installCrashHandler() {
  snprintf(g_dumpBegin, sizeof(g_dumpBegin), "************ Dump Begin ************\n");
  g_dumpBeginLength = strlen(g_dumpBegin);
  snprintf(g_dumpEnd, sizeof(g_dumpEnd), "************* Dump End *************\n");
  g_dumpEndLength = strlen(g_dumpEnd);
  size_t i = 0;
  for (int signal : kCrashSignals) {
    CrashText& text = g_crashTexts[i++];
    text.signal = signal;
    snprintf(text.line, sizeof(text.line), "main Caught signal %d (%s); call stack:\n", signal, strsignal(signal));
    text.length = strlen(text.line);
  }
  // The first call of backtrace() loads the unwinder; do it here, not in the handler.
  void* frames[2];
  backtrace(frames, 2);

  struct sigaction action {};
  action.sa_handler = crashHandler;
  sigemptyset(&action.sa_mask);
  // The default action is restored on entry, so the same fault inside the handler ends the process
  // instead of entering it again.
  action.sa_flags = SA_RESETHAND;
  for (int signal : kCrashSignals) sigaction(signal, &action, nullptr);
}

void qtMessageToJournal(QtMsgType type, const QMessageLogContext&, const QString& message) {
  JournalLogLevel level = DEBUG;
  const char* kind = "debug";
  switch (type) {
    case QtWarningMsg:
      level = ALERT;
      kind = "warning";
      break;
    case QtCriticalMsg:
      level = ERROR;
      kind = "critical";
      break;
    case QtFatalMsg:
      // Qt aborts after the handler returns from a fatal message, so the SIGABRT then leads into
      // crashHandler and the stack follows this line in the journal.
      level = FATAL;
      kind = "fatal";
      break;
    // Debug and info messages keep the DEBUG level set above.
    default:
      break;
  }
  JLOG(level, "Qt " << kind << ": " << message.toStdString());
}

}  // namespace

int main(int argc, char** argv) {
  const QString folder =
      QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QStringLiteral("/Zorvek/orbiscope/");
  QDir().mkpath(folder);
  // Created before the crash handler and the Qt message handler are installed, since both write to
  // it. The folder has to exist by then.
  gJournal = new Journaller(qToZorvekString(folder + QStringLiteral("orbiscope.log")), true, ALERT);
  gJournal->writeFileHeader("orbiscope");
  brioSetLogger(gJournal);

  installCrashHandler();
  qInstallMessageHandler(qtMessageToJournal);

  // qVersion() is the version of the Qt library loaded at run time, not the one the program was
  // built with.
  if (!Orbiscope::isSupportedQtVersion(qVersion(), kMinimumQtVersion)) {
    JLOG(FATAL, "Qt " << qVersion() << " is older than " << kMinimumQtVersion);
    fprintf(stderr, "orbiscope: Qt %s is older than %s\n", qVersion(), kMinimumQtVersion);
    brioSetLogger(nullptr);
    jlTerminate(&gJournal);
    return 1;
  }

  int result = 0;
  {
    // The application object lives only in this block, so it is gone before the device interface
    // and the journal are shut down, and messages from its destruction can still be logged.
    QApplication application(argc, argv);
    {
      std::unique_ptr<AbstractBranding> branding(Branding::instance());
      // These names have to be set before the window is made: a QSettings without arguments uses
      // them to find its storage.
      QApplication::setOrganizationName(branding->organizationName());
      QApplication::setOrganizationDomain(branding->organizationDomain());
      QApplication::setApplicationName(branding->applicationName());
      QApplication::setWindowIcon(branding->applicationIcon());
    }
    ZvVersion version = Orbiscope::version();
    ZvString versionText;
    ZvVersion_toString(&version, &versionText);
    QApplication::setApplicationVersion(zorvekToQString(versionText));

    QCommandLineParser parser;
    parser.setApplicationDescription(QApplication::applicationName());
    parser.addHelpOption();
    parser.addVersionOption();
    parser.addPositionalArgument(QStringLiteral("file"), QApplication::translate("main", "An ktb file to open"),
                                 QStringLiteral("[file]"));
    // Exits the process itself for the help and version options and for unknown ones, as showHelp
    // does below.
    parser.process(application);
    const QStringList files = parser.positionalArguments();
    if (files.size() > 1) {
      fprintf(stderr, "orbiscope: only one file can be opened\n");
      parser.showHelp(1);
    }

    JLOG(ALERT, "starting " << QApplication::applicationName().toStdString() << " "
                                 << QApplication::applicationVersion().toStdString() << " on Qt " << qVersion());
    Orbiscope* window = new Orbiscope();
    // The window is deleted explicitly after the event loop; deleting itself on close as well
    // would destroy it twice.
    window->setAttribute(Qt::WA_DeleteOnClose, false);
    if (!files.isEmpty()) {
      // Resolves a relative name against the working directory at start: a.ktb given in /tmp
      // becomes /tmp/a.ktb.
      const QString file = QDir::current().absoluteFilePath(files.first());
      JLOG(ALERT, "queueing the load of " << file.toStdString());
      // Queued, so the load starts only once exec() runs the event loop. The method is found by
      // its name at run time, so renaming loadFile or doScanAllPorts would not fail at compile
      // time.
      QMetaObject::invokeMethod(window, "loadFile", Qt::QueuedConnection, Q_ARG(QString, file));
    } else {
      JLOG(ALERT, "queueing the scan of all ports");
      QMetaObject::invokeMethod(window, "doScanAllPorts", Qt::QueuedConnection);
    }
#ifdef ORBISCOPE_TEST_HOOKS
    // Test build only: ORBISCOPE_TEST_WARNING, _CRITICAL and _FATAL are sent as Qt
    // messages of that kind;
    // ORBISCOPE_TEST_CRASH raises that signal once the window
    // exists; ORBISCOPE_TEST_QUIT closes the window after the first scan, or after
    // the given milliseconds.
    const QByteArray warning = qgetenv("ORBISCOPE_TEST_WARNING");
    if (!warning.isEmpty()) qWarning("%s", warning.constData());
    const QByteArray critical = qgetenv("ORBISCOPE_TEST_CRITICAL");
    if (!critical.isEmpty()) qCritical("%s", critical.constData());
    const QByteArray fatal = qgetenv("ORBISCOPE_TEST_FATAL");
    if (!fatal.isEmpty()) QTimer::singleShot(0, [fatal]() { qFatal("%s", fatal.constData()); });
    const QByteArray crash = qgetenv("ORBISCOPE_TEST_CRASH");
    if (!crash.isEmpty()) QTimer::singleShot(0, [crash]() { raise(crash.toInt()); });
    const QByteArray quit = qgetenv("ORBISCOPE_TEST_QUIT");
    // The value scan waits for the finished scan; any other is read as milliseconds, so 1500
    // closes after 1.5 seconds and text that is no number counts as 0.
    if (quit == "scan")
      QObject::connect(window, &Orbiscope::hardwareScanFinished, window, &QWidget::close, Qt::QueuedConnection);
    else if (!quit.isEmpty())
      QTimer::singleShot(quit.toInt(), window, &QWidget::close);
#endif
    window->show();
    result = application.exec();
    JLOG(ALERT, "event loop ended (" << result << ")");
    // Widgets must be destroyed while the QApplication still exists, so this stays inside the
    // block.
    delete window;
  }
  JLOG(ALERT, "ending the device interface");
  // The device interface lets go of the journal before the journal is deleted; the main program
  // can still log until then.
  brioSetLogger(nullptr);
  brioTerminate();
  JLOG(ALERT, "deleting the journal");
  // Qt's own handler is put back first, so a late Qt message does not reach a deleted journal.
  qInstallMessageHandler(nullptr);
  jlTerminate(&gJournal);
  return result;
}
