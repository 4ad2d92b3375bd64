// The message composer driven by keys: the fields follow each other through the model,
// the fixed messages, Return moving the focus, and the data edit dialog.
#include "zvmessagecomposerwidget.h"
#include "zvmessagedataeditdialog.h"
#include "zvmessagehexbytestring.h"
#include "zvmessagemodel.h"
#include "zvmessagesendbutton.h"
#include "zvmessagewidget.h"

#include "message_test_helpers.h"
#include "terminal_test_helpers.h"

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

QString frameText(ZvMessage const& m) { return ZvMessageHexByteString(m).toString(); }

// Gives the bytes 00, 01, 02 and so on without spaces, starting over after FF.
// SentFramesHaveTheDeviceLayout relies on this pattern when it checks that byte i equals i % 256.
QString typedBytes(int count) {
  QString text;
  for (int i = 0; i < count; ++i) text += QStringLiteral("%1").arg(i % 256, 2, 16, QLatin1Char('0')).toUpper();
  return text;
}

// Each test gets a new composer on a small definition table, works it through key presses and
// clicks, and reads the outcome from the fields, found by object name, or from the frames
// collected in sent.
class ComposerTest : public ::testing::Test {
protected:
  // Qt needs the application object before the first widget is made, so this comes ahead of every
  // SetUp.
  static void SetUpTestSuite() { terminalTestApplication(); }
  void SetUp() override {
    // The four definitions cover different shapes: 0A has a 4-byte field and an 8-byte one, 0B a
    // single 4-byte field, 30 no fields, and 42 a repeated 2-byte field. Tests that expect dialog
    // sizes or focus targets depend on them.
    table = readDefinitions(
        "mid,[Req/Ack]Rate,0A,(<4,uint32,,A>,<8,hex64,,B>)\n"
        "mid,Plain,0B,<4,uint32,,A>\n"
        "mid,Config,30,\n"
        "mid,Items,42,{<2,uint16,,V>}\n");
    // Nothing is called on the device: a null reference is enough to show it.
    composer = std::make_unique<ZvMessageComposerWidget>(*device(), *table);
    composer->show();
    // Without an active window no widget gets the keyboard focus, and the focus checks in the
    // tests would fail.
    QApplication::setActiveWindow(composer.get());
    QObject::connect(composer.get(), &ZvMessageComposerWidget::sendMessageRequest,
                     [this](ZvMessage const& m) { sent.push_back(frameText(m)); });
  }
  // Supplies an address only: no BrioDevice is ever constructed in the storage. Tests must
  // therefore keep to actions that don't reach the device.
  static BrioDevice const* device() {
    static char storage[64];
    return reinterpret_cast<BrioDevice const*>(storage);
  }
  // Looks up a child by object name and type. A wrong name is reported together with that name,
  // but the null pointer is still returned to the caller.
  template <class T = QLineEdit>
  T* field(char const* name) const {
    T* f = composer->findChild<T*>(QLatin1String(name));
    EXPECT_NE(f, nullptr) << name;
    return f;
  }
  QComboBox* box(char const* name) const { return field<QComboBox>(name); }
  QPushButton* button(char const* name) const { return field<QPushButton>(name); }
  // Found by its visible text, so a change of that wording gives null here. Hidden labels are
  // found as well, which the tests need to check that it is hidden.
  QLabel* extLenLabel() const {
    for (QLabel* l : composer->findChildren<QLabel*>())
      if (l->text() == "Ext Len") return l;
    return nullptr;
  }
  ZvMessageModel& model() const { return *composer->messageWidget()->getModel(); }
  // Replaces a line's text by typing.
  static void type(QLineEdit* line, QString const& text) {
    // Goes through real key events, so the composer reacts as it does to a user at each step. With
    // an empty text the line is just cleared, which the tests use to remove the data.
    line->setFocus();
    line->selectAll();
    QTest::keyClick(line, Qt::Key_Delete);
    QTest::keyClicks(line, text);
  }
  void typeMid(QString const& text) const { type(box("midComboBox")->lineEdit(), text); }
  // Empty if nothing was sent, so a comparison fails plainly and back() is not called on an empty
  // vector.
  QString lastSent() const { return sent.empty() ? QString() : sent.back(); }

  // Declared before the composer, which holds on to it by reference: members are destroyed in
  // reverse order, so the table goes last.
  std::unique_ptr<ZvMessagesStructure> table;
  std::unique_ptr<ZvMessageComposerWidget> composer;
  std::vector<QString> sent;  // the frames of every send request
};

// Run only inside a copy of this binary in a folder without the predefined-message file.
TEST_F(ComposerTest, WithoutPredefinedMessagesShowsTheEmptyConfigFrame) {
  // The variable is set only by the command in StartsWithoutPredefinedMessageFile; a normal run
  // skips this test.
  if (!getenv("ZV_COMPOSER_WITHOUT_MESSAGES")) GTEST_SKIP() << "run by StartsWithoutPredefinedMessageFile";
  EXPECT_EQ(box("descriptionComboBox")->count(), 0);
  EXPECT_EQ(box("descriptionComboBox")->currentText(), "");
  EXPECT_EQ(box("midComboBox")->currentText(), "30");
  EXPECT_EQ(box("bidComboBox")->currentText(), "FF");
  EXPECT_EQ(field("lenLineEdit")->text(), "00");
  EXPECT_TRUE(field("extLenLineEdit")->isHidden());
  ASSERT_NE(extLenLabel(), nullptr);
  EXPECT_TRUE(extLenLabel()->isHidden());
  EXPECT_EQ(field("dataLineEdit")->text(), "");
  // The bytes after FA, checksum included, add up to a multiple of 256: FF + 30 + 00 + D1 = 0x200.
  EXPECT_EQ(field("checksumLineEdit")->text(), "D1");
  EXPECT_EQ(field("completeMessageLineEdit")->text(), "FA FF 30 00 D1");
  button("sendPushButton")->click();
  ASSERT_EQ(int(sent.size()), 1);
  EXPECT_EQ(lastSent(), "FA FF 30 00 D1");
}

TEST_F(ComposerTest, StartsWithoutPredefinedMessageFile) {
  // Keeps a copy of the binary from starting yet another copy.
  if (getenv("ZV_COMPOSER_WITHOUT_MESSAGES")) GTEST_SKIP();
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  QString const copy = dir.filePath("composer_test");
  // The link in /proc leads to the running test binary, so this works on Linux only. The copy sits
  // in a new folder, which the next check confirms has no messages.txt.
  ASSERT_TRUE(QFile::copy(QFile::symLinkTarget("/proc/self/exe"), copy));
  ASSERT_FALSE(QFile::exists(dir.filePath("messages.txt")));
  std::string const command = "ZV_COMPOSER_WITHOUT_MESSAGES=1 QT_QPA_PLATFORM=offscreen '" + copy.toStdString() +
                              "' --gtest_filter=ComposerTest.WithoutPredefinedMessagesShowsTheEmptyConfigFrame"
                              " > '" + dir.filePath("out.txt").toStdString() + "' 2>&1";
  int const status = std::system(command.c_str());
  QFile out(dir.filePath("out.txt"));
  ASSERT_TRUE(out.open(QIODevice::ReadOnly));
  std::string const output = out.readAll().toStdString();
  EXPECT_EQ(status, 0) << output;
  // An exit status of 0 is not enough: googletest also returns it for a skipped test or a filter
  // that matches nothing. So the output must report one passed test and no skipped one.
  EXPECT_NE(output.find("[  PASSED  ] 1 test"), std::string::npos) << output;
  EXPECT_EQ(output.find("SKIPPED"), std::string::npos) << output;
}

TEST_F(ComposerTest, GotoButtonsSendTheirFramesWhateverIsComposed) {
  typeMid("0A");
  type(field("dataLineEdit"), "0102");
  QString const composed = field("completeMessageLineEdit")->text();
  button("gotoConfigPushButton")->click();
  button("gotoMeasurementPushButton")->click();
  ASSERT_EQ(int(sent.size()), 2);
  EXPECT_EQ(sent.at(0), "FA FF 30 00 D1");
  EXPECT_EQ(sent.at(1), "FA FF 10 00 F1");
  // The two buttons send fixed frames and leave the message being composed as it was.
  EXPECT_EQ(field("completeMessageLineEdit")->text(), composed);
  EXPECT_EQ(composed, "FA FF 0A 02 01 02 F2");
}

TEST_F(ComposerTest, ExtendedLengthAppearsFrom255DataBytes) {
  typeMid("0A");
  QLineEdit* data = field("dataLineEdit");
  type(data, typedBytes(255));
  EXPECT_EQ(HexByteString(data->text()).byteCount(), 255u);
  // FF in the length byte announces the two-byte extended length, 00 FF = 255. So 254, shown as
  // FE, is the longest data that does without it.
  EXPECT_EQ(field("lenLineEdit")->text(), "FF");
  EXPECT_EQ(field("extLenLineEdit")->text(), "00 FF");
  EXPECT_FALSE(field("extLenLineEdit")->isHidden());
  EXPECT_FALSE(extLenLabel()->isHidden());
  // One Backspace may take away less than a whole byte, so it is repeated until 254 are left. The
  // limit of four makes a field that doesn't react fail the test instead of looping forever.
  for (int i = 0; i < 4 && HexByteString(data->text()).byteCount() > 254; ++i) QTest::keyClick(data, Qt::Key_Backspace);
  EXPECT_EQ(HexByteString(data->text()).byteCount(), 254u);
  EXPECT_EQ(field("lenLineEdit")->text(), "FE");
  EXPECT_TRUE(field("extLenLineEdit")->isHidden());
  EXPECT_TRUE(extLenLabel()->isHidden());
}

TEST_F(ComposerTest, MessageIdTakesTheDataOfItsPredefinedMessage) {
  type(field("dataLineEdit"), "0102");
  typeMid("0E");
  EXPECT_EQ(box("descriptionComboBox")->currentText(), "Request supported update rates of the quaternion");
  // The typed 0102 is replaced, not kept: a new message id brings in the data of its predefined
  // message.
  EXPECT_EQ(field("dataLineEdit")->text(), "20 10");
  // An id without a predefined message clears both the description and the data. The checksum
  // follows: FF + 77 + 00 + 8A = 0x200.
  typeMid("77");
  EXPECT_EQ(box("descriptionComboBox")->currentIndex(), -1);
  EXPECT_EQ(box("descriptionComboBox")->currentText(), "");
  EXPECT_EQ(field("dataLineEdit")->text(), "");
  EXPECT_EQ(field("completeMessageLineEdit")->text(), "FA FF 77 00 8A");
}

TEST_F(ComposerTest, WholeMessageIsCorrectedAndReturnSendsIt) {
  QLineEdit* whole = field("completeMessageLineEdit");
  type(whole, "FA FF 30 00 D1 EE");
  QTest::keyClick(whole, Qt::Key_Return);
  // The last byte is taken as the checksum and what stands between the length and it as data. So
  // D1 becomes the one data byte, the length turns into 01 and EE into FF, since FF + 30 + 01 + D1
  // + FF = 0x300.
  EXPECT_EQ(whole->text(), "FA FF 30 01 D1 FF");
  EXPECT_EQ(field("dataLineEdit")->text(), "D1");
  EXPECT_EQ(field("lenLineEdit")->text(), "01");
  EXPECT_EQ(field("checksumLineEdit")->text(), "FF");
  QPushButton* send = button("sendPushButton");
  // Polls while events are processed, since the focus may move only after the key press has
  // returned.
  QTRY_VERIFY(send->hasFocus());
  EXPECT_EQ(send->text(), QStringLiteral("Send (") + QChar(0x23CE) + QStringLiteral(")"));
  // The first Return only corrects the message and moves the focus; it takes a second one, on the
  // button, to send.
  EXPECT_EQ(int(sent.size()), 0);
  QTest::keyClick(send, Qt::Key_Return);
  ASSERT_EQ(int(sent.size()), 1);
  EXPECT_EQ(lastSent(), "FA FF 30 01 D1 FF");
  whole->setFocus();
  QTRY_VERIFY(whole->hasFocus());
  // The Return sign is part of the button text only while the button has the focus.
  EXPECT_EQ(send->text(), "Send");
}

// Return in the description or message id box: edit button, "Send" or the data field.
TEST_F(ComposerTest, ReturnInTheIdBoxesGoesWhereTheDefinitionLeads) {
  struct Case {
    char const* mid;
    char const* data;
    char const* focus;
  };
  // An empty 0A is ready to send, while 0A with data or 0B without it leads to the edit button.
  // For 30, defined without fields, and 3F, not in the table, there is nothing to edit by field,
  // so the data line gets the focus.
  for (Case const& c : {Case{"0B", "", "editDataPushButton"}, Case{"0A", "", "sendPushButton"},
                        Case{"0A", "01", "editDataPushButton"}, Case{"30", "", "dataLineEdit"},
                        Case{"3F", "", "dataLineEdit"}}) {
    for (char const* boxName : {"midComboBox", "descriptionComboBox"}) {
      SCOPED_TRACE(std::string(c.mid) + " " + c.data + " in " + boxName);
      // The id has to be typed before the data, because a change of id replaces the data. Both are
      // set again for the second box, so each starts from the same message.
      typeMid(c.mid);
      type(field("dataLineEdit"), c.data);
      QLineEdit* line = box(boxName)->lineEdit();
      line->setFocus();
      QTRY_VERIFY(line->hasFocus());
      QTest::keyClick(line, Qt::Key_Return);
      QTRY_COMPARE(QApplication::focusWidget()->objectName(), QString(c.focus));
      if (QString(c.focus) == "editDataPushButton") {
        EXPECT_EQ(button(c.focus)->text(), QStringLiteral("edit (") + QChar(0x23CE) + QStringLiteral(")"));
      }
      EXPECT_EQ(int(sent.size()), 0);
    }
  }
}

TEST_F(ComposerTest, EditButtonTogglesTheDialogWhichFollowsTheMessage) {
  typeMid("0A");
  QPushButton* edit = button("editDataPushButton");
  edit->click();
  ZvMessageDataEditDialog* dialog = composer->messageWidget()->dataEditDialog();
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(dialog->windowTitle(), "Edit Data Field");
  EXPECT_TRUE(dialog->isVisible());
  // The dialog shows every field of the definition although the data line is empty: 4 + 8 = 12
  // bytes.
  EXPECT_EQ(dialog->data().byteCount(), 12u);
  edit->click();
  EXPECT_FALSE(dialog->isVisible());
  // Hidden, the dialog is not rebuilt; it gets the message when shown again.
  typeMid("42");
  // Still the 12 bytes of 0A, which shows that the hidden dialog took no notice of the change to
  // 42.
  EXPECT_EQ(dialog->data().byteCount(), 12u);
  typeMid("0A");
  type(field("dataLineEdit"), "01");
  edit->click();
  EXPECT_TRUE(dialog->isVisible());
  // The one byte entered comes first and the rest of the 12 is filled with zeros.
  EXPECT_EQ(dialog->data().toString(), "01 00 00 00 00 00 00 00 00 00 00 00");

  // The open dialog follows the message id and the data.
  typeMid("0B");
  EXPECT_EQ(dialog->data().byteCount(), 4u);
  type(field("dataLineEdit"), "01020304");
  EXPECT_EQ(dialog->data().toString(), "01 02 03 04");

  // An edit accepted sets the data and moves the focus to "Send".
  dialog->setData(hexBytes("0A 0B 0C 0D"));
  EXPECT_TRUE(dialog->isEdited());
  // Until the dialog is accepted, the edit stays inside it and the data line keeps the old bytes.
  EXPECT_EQ(field("dataLineEdit")->text(), "01 02 03 04");
  dialog->accept();
  EXPECT_EQ(field("dataLineEdit")->text(), "0A 0B 0C 0D");
  EXPECT_EQ(field("completeMessageLineEdit")->text(), "FA FF 0B 04 0A 0B 0C 0D C4");
  QTRY_VERIFY(button("sendPushButton")->hasFocus());
}

// OK on an unedited tree keeps the data, although the tree's bytes are cut or padded.
TEST_F(ComposerTest, OkWithoutAnEditKeepsTheData) {
  struct Case {
    char const* mid;
    QString data;
  };
  // Three ways in which the tree can't hold the data exactly: 14 bytes where the fields take 12, 2
  // bytes where they need 12, and 141 bytes, an odd number, for a list of 2-byte values.
  for (Case const& c : {Case{"0A", "01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E"}, Case{"0A", "01 02"},
                        Case{"42", typedBytes(141)}}) {
    SCOPED_TRACE(std::string(c.mid) + " " + c.data.toStdString());
    typeMid(c.mid);
    type(field("dataLineEdit"), c.data);
    HexByteString const before = model().data();
    ZvMessage original;
    ZvMessage_copy(&original, &model().message());
    button("editDataPushButton")->click();
    ZvMessageDataEditDialog* dialog = composer->messageWidget()->dataEditDialog();
    ASSERT_TRUE(dialog->isVisible());
    // Makes sure the case is a real one: if the tree's bytes equalled the data, keeping the data
    // on OK would prove nothing.
    EXPECT_NE(dialog->data().toIntegers(), before.toIntegers());
    dialog->accept();
    EXPECT_EQ(model().data().toIntegers(), before.toIntegers());
    EXPECT_EQ(frameText(model().message()), frameText(original));
    QTRY_VERIFY(button("sendPushButton")->hasFocus());
  }
}

// The frames sent for a table of compositions, read by Python: layout and checksum.
TEST_F(ComposerTest, SentFramesHaveTheDeviceLayout) {
  QLineEdit* bid = box("bidComboBox")->lineEdit();
  type(bid, "01");
  typeMid("0A");
  // 254 and 255 lie on either side of the change to the extended length, and 2048 = 0x0800 needs
  // its high byte.
  std::vector<int> const sizes = {0, 1, 254, 255, 2048};
  std::string frames;
  for (int size : sizes) {
    QLineEdit* data = field("dataLineEdit");
    data->setFocus();
    data->selectAll();
    QTest::keyClick(data, Qt::Key_Delete);
    // The data is pasted in one step, with no need for up to 4096 key presses. The line was
    // cleared before, so only the pasted bytes remain.
    QApplication::clipboard()->setText(typedBytes(size));
    QTest::keyClick(data, Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(HexByteString(data->text()).byteCount(), static_cast<uint64_t>(size));
    button("sendPushButton")->click();
    // The spaces inside a frame are removed and one is put after it, so that split() in the script
    // yields one item per frame.
    frames += lastSent().remove(' ').toStdString() + " ";
  }
  ASSERT_EQ(int(sent.size()), static_cast<int>(sizes.size()));
  QTemporaryDir dir;
  QFile input(dir.filePath("frames.txt"));
  ASSERT_TRUE(input.open(QIODevice::WriteOnly));
  input.write(frames.c_str());
  // Closing writes out the buffered data before Python opens the file.
  input.close();
  // Works out the layout again without the composer's code: data starts at byte 6 with the
  // extended length and at byte 4 without it, and a frame is that head plus n data bytes plus the
  // checksum. The checksum must be the negated sum of the bytes after FA, modulo 256.
  std::string const check =
      "out=[]\n"
      "for f in [bytes.fromhex(x) for x in open(\"" + dir.filePath("frames.txt").toStdString() +
      "\").read().split()]:\n"
      "    ext = f[3] == 0xFF\n"
      "    n = (f[4] << 8 | f[5]) if ext else f[3]\n"
      "    head = 6 if ext else 4\n"
      "    ok = f[0] == 0xFA and f[1] == 0x01 and f[2] == 0x0A and len(f) == head + n + 1\n"
      "    ok = ok and (n >= 255) == ext and f[-1] == (-sum(f[1:-1])) % 256\n"
      "    ok = ok and all(f[head + i] == i % 256 for i in range(n))\n"
      "    out.append(str(n) + (\"ok\" if ok else \"bad\"))\n"
      "print(\" \".join(out))\n";
  EXPECT_EQ(python(check), "0ok 1ok 254ok 255ok 2048ok");
}

// After the whole-message edit the field draws exactly as a lone line edit with its text.
TEST_F(ComposerTest, WholeMessageFieldDrawsAsALoneLineEdit) {
  QLineEdit* whole = field("completeMessageLineEdit");
  type(whole, "FA FF 30 00 D1 EE");
  QTest::keyClick(whole, Qt::Key_Return);
  QTRY_VERIFY(button("sendPushButton")->hasFocus());
  ASSERT_EQ(whole->text(), "FA FF 30 01 D1 FF");
  QApplication::processEvents();
  // Both images are brought to the same format, so the comparison at the end is about pixels and
  // not about how they are stored.
  QImage const shown = whole->grab().toImage().convertToFormat(QImage::Format_RGB32);
  QLineEdit lone;
  lone.setText("FA FF 30 01 D1 FF");
  // The cursor position can decide which part of the text is scrolled into view, so it is matched,
  // as is the size.
  lone.setCursorPosition(whole->cursorPosition());
  lone.resize(whole->size());
  lone.show();
  QApplication::setActiveWindow(&lone);
  QApplication::processEvents();
  QImage const expected = lone.grab().toImage().convertToFormat(QImage::Format_RGB32);
  // Optional: with the variable set, the images are saved ahead of the comparisons and so are
  // there to look at even if these fail. The composer is made active again first, as the lone line
  // edit had taken that over.
  if (char const* dir = getenv("ZV_SCREENSHOT_DIR")) {
    QApplication::setActiveWindow(composer.get());
    QApplication::processEvents();
    composer->grab().save(QDir(dir).filePath("composer.png"));
    shown.save(QDir(dir).filePath("composer_message_line.png"));
    expected.save(QDir(dir).filePath("composer_message_line_reference.png"));
  }
  // Two null images would compare as equal, so an empty grab has to be ruled out first.
  EXPECT_FALSE(shown.isNull());
  EXPECT_EQ(shown.size(), expected.size());
  EXPECT_EQ(shown, expected);
}

}  // namespace
