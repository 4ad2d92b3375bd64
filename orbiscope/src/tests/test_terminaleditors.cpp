// The structured data editors built from data formats: labels, spreading bytes over
// fields, tuples and sets, the number of items, and the round trip of data through
// the editors of every format of the installed definition file.
#include "zvmessagedataeditdialog.h"
#include "zvmessagedataeditwidget.h"
#include "zvmessagedataformatwidget.h"
#include "zvmessagesstructure.h"
#include "zvmessagestructure.h"

#include "message_test_helpers.h"
#include "terminal_test_helpers.h"

#include <QDialogButtonBox>
#include <QDir>
#include <QImage>
#include <QGroupBox>
#include <QPushButton>
#include <QLabel>
#include <QLineEdit>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>
#include <random>

namespace W = ZvMessageDataFormatWidget;

namespace {

// Shared base of the editor tests. build() turns one format line into a definition table and an
// editor tree, and the fixture owns both, so the raw pointers it hands out stay valid until the
// next build() or the end of the test.
class TerminalEditorsTest : public ::testing::Test {
protected:
  // Qt lets no widget be created before the application object exists, so this has to come before
  // the first build().
  static void SetUpTestSuite() { terminalTestApplication(); }

  // The root editor of the data of definition mid 01 under a one-line format.
  W::Type* build(std::string const& format, char const* data, std::string const& extra = std::string()) {
    // The extra lines go in front of the mid line and are joined to it as they are, so extra must
    // end with its own newline.
    table = readDefinitions(extra + "mid,Test,01," + format + "\n");
    ZvMessageStructure const* d = nullptr;
    // A format line that yields no definition for mid 01 ends here with a null pointer, which the
    // tests catch with ASSERT_NE.
    if (!table->getMIDStructure(hexBytes("01"), d)) return nullptr;
    root.reset(d->generateEditWidget(nullptr, *table, hexBytes(data)));
    // The result is null when the widget is no W::Type; root owns the widget in either case.
    return qobject_cast<W::Type*>(root.get());
  }
  // The bytes the editors hold now, as upper-case hex pairs with a blank between them, for example
  // "05 00 10 07".
  static QString generated(W::Type const* editor) {
    HexByteString out;
    editor->generateData(out);
    return out.toString();
  }
  // The search is recursive, so labels of fields nested in tuples and sets are included too.
  static QStringList labels(QWidget const* editor) {
    QStringList texts;
    for (QLabel const* label : editor->findChildren<QLabel*>()) texts << label->text();
    return texts;
  }
  std::unique_ptr<ZvMessagesStructure> table;
  // Declared after table and so destroyed before it: the editors are gone before the definitions
  // they were built from.
  std::unique_ptr<QWidget> root;
};

// A unit stays in force for the fields after it: "Speed" is given for the second field only, yet
// the third and fourth labels carry it as well. The first field comes before it and has none.
TEST_F(TerminalEditorsTest, FieldLabelsNameTypeSizeAndUnit) {
  W::Type* editor = build("(<1,uint8,,>,<2,uint16,,Speed>,<1,uint8,,>,<0,raw,,>)", "05 00 10 07");
  ASSERT_NE(editor, nullptr);
  EXPECT_EQ(labels(editor), (QStringList{"UInt8 (1 byte)", "Speed: UInt16 (2 bytes)", "Speed: UInt8 (1 byte)",
                                         "Speed: Raw (0 byte)"}));
  EXPECT_EQ(generated(editor), "05 00 10 07");
  // 1 + 2 + 1 bytes for the numbers and 0 for the raw field.
  EXPECT_EQ(editor->calculateSize(), 4u);
}

// A takes 01, B takes the remaining 02 03 and is filled up to 02 03 00 00, and C finds nothing
// left and becomes 00 00. The zeros go behind the bytes that are there, so no byte moves to
// another field.
TEST_F(TerminalEditorsTest, ShortDataGetZeroBytesAtEachFieldsEnd) {
  W::Type* editor = build("(<1,uint8,,A>,<4,uint32,,B>,<2,uint16,,C>)", "01 02 03");
  ASSERT_NE(editor, nullptr);
  EXPECT_EQ(generated(editor), "01 02 03 00 00 00 00");
  auto edits = editor->findChildren<QLineEdit*>(QStringLiteral("hexLineEdit"));
  ASSERT_EQ(edits.size(), 3);
  EXPECT_EQ(edits[1]->text(), "02 03 00 00");
}

// Five bytes over items of two bytes make three items, 01 02, 03 04 and 05 00: a started item
// counts as a whole one and is padded.
TEST_F(TerminalEditorsTest, SetSpreadsItemsAndFollowsItsSpinBox) {
  W::Type* editor = build("{<2,uint16,,V>}", "01 02 03 04 05");
  auto* set = qobject_cast<W::Set*>(editor);
  ASSERT_NE(set, nullptr);
  EXPECT_EQ(set->numberOfItems(), 3u);
  EXPECT_EQ(set->spinBox()->value(), 3);
  EXPECT_EQ(generated(set), "01 02 03 04 05 00");
  ASSERT_EQ(set->groupBoxes().size(), 3u);
  // Titles count from 0, so the third box is "Item 2".
  EXPECT_EQ(set->groupBoxes()[2]->title(), "Item 2");

  // Both spies are attached after the data were spread, so they count only what the spin box
  // causes.
  QSignalSpy changed(set, &W::Type::dataChanged);
  QSignalSpy items(set, &W::Set::numberOfItemsChanged);
  set->spinBox()->setValue(1);
  EXPECT_EQ(changed.count(), 2);  // items 2 and 1 removed
  EXPECT_EQ(set->groupBoxes().size(), 1u);
  EXPECT_EQ(set->childEditors().size(), 1u);
  // Going from 3 items to 1 reports the new count once, although dataChanged came once for each
  // item removed.
  ASSERT_EQ(items.count(), 1);
  EXPECT_EQ(generated(set), "01 02");
  set->spinBox()->setValue(0);
  // findChildren also returns objects that merely wait for deleteLater, so the boxes must have
  // left the tree by the time setValue returns.
  EXPECT_TRUE(set->findChildren<QGroupBox*>().isEmpty());
  EXPECT_EQ(generated(set), "");

  // The bytes come back after the count was 0, so removing items must not cut the data the set was
  // given. Item 0 reads from offset 0 and item 1 from offset 2.
  set->spinBox()->setValue(2);  // new items start where the items before end
  EXPECT_EQ(generated(set), "01 02 03 04");
}

// One-byte items 00 to 45 in hex. The count has to pass through the spin box unchanged, since a
// box with a smaller maximum would clamp it and drop items.
TEST_F(TerminalEditorsTest, SeventyItemsStaySeventy) {
  std::string data;
  for (int i = 0; i < 70; ++i) data += " " + HexByteString::fromUInt8(static_cast<uint8_t>(i)).toString().toStdString();
  auto* set = qobject_cast<W::Set*>(build("{<1,uint8,,V>}", data.c_str()));
  ASSERT_NE(set, nullptr);
  EXPECT_EQ(set->numberOfItems(), 70u);
  EXPECT_EQ(set->spinBox()->value(), 70);
  EXPECT_EQ(generated(set), hexBytes(data.c_str()).toString());
}

// N takes 02 and the set gets the other six bytes, which make two items of three: V = 00 01, W =
// 02 and V = 00 03, W = 04. With the line of N that gives five hex lines, and edits[3] is V of the
// second item.
TEST_F(TerminalEditorsTest, EditsReachTheRootAndTheBytes) {
  W::Type* editor = build("(<1,uint8,n,N>,{(<2,uint16,,V>,<1,uint8,,W>)})", "02 00 01 02 00 03 04");
  ASSERT_NE(editor, nullptr);
  // The spy sits on the root, so a count above zero shows that the change of a field two levels
  // down was passed all the way up.
  QSignalSpy changed(editor, &W::Type::dataChanged);
  auto edits = editor->findChildren<QLineEdit*>(QStringLiteral("hexLineEdit"));
  ASSERT_EQ(edits.size(), 5);
  edits[3]->selectAll();
  QTest::keyClicks(edits[3], "ab");
  // Several signals are allowed here, as each key typed may cause one.
  EXPECT_GE(changed.count(), 1);
  EXPECT_EQ(generated(editor), "02 00 01 02 AB 04");  // while typing the bytes are what the line shows
  // Return ends the editing. Until then V has one byte and the whole data six instead of seven, so
  // W has moved forward by one.
  QTest::keyClick(edits[3], Qt::Key_Return);
  EXPECT_EQ(edits[3]->text(), "00 AB");
  EXPECT_EQ(generated(editor), "02 00 01 02 00 AB 04");
  // Too few digits: the field is filled with zero bytes in front when editing ends.
  edits[3]->selectAll();
  // A lone digit is only half a byte: 7 is read as 07 and then widened to 00 07.
  QTest::keyClicks(edits[3], "7");
  QTest::keyClick(edits[3], Qt::Key_Return);
  EXPECT_EQ(edits[3]->text(), "00 07");
  EXPECT_EQ(generated(editor), "02 00 01 02 00 07 04");
}

// Formats without an editable value get a label instead, and such a label must add nothing to the
// generated bytes, or the fields behind it would shift.
TEST_F(TerminalEditorsTest, PlaceholdersTakeNoBytes) {
  W::Type* editor = build("(<1,uint8,,A>,<0,null,,Nothing>,<1,uint8,,B>)", "01 02");
  ASSERT_NE(editor, nullptr);
  EXPECT_TRUE(labels(editor).contains("Data format has no data."));
  EXPECT_EQ(generated(editor), "01 02");
  // Ten thousand nested brackets must end in a placeholder and not in a recursion that exhausts
  // the stack.
  std::string deep(10000, '(');
  // This build() deletes the first tree, so editor must not be used from here on.
  W::Type* broken = build(deep + "<1,uint8,,A>" + std::string(10000, ')'), "01");
  ASSERT_NE(broken, nullptr);
  EXPECT_TRUE(labels(broken).contains("No editor implemented for this data format."));
  EXPECT_EQ(generated(broken), "");
  // An element without bytes ends the set after one item.
  auto* set = qobject_cast<W::Set*>(build("{<0,null,,Z>}", "01 02"));
  ASSERT_NE(set, nullptr);
  // Each such item uses up 0 of the 2 bytes, so adding items until the data are used up would
  // never end.
  EXPECT_EQ(set->numberOfItems(), 1u);
}

// The data of Loop are an identifier followed by the data of that identifier, so the bytes 12 30
// inside them select Loop again. Here 12 30 names Loop, 04 is the length and the last four bytes
// are its data, which hold 12 30 twice.
TEST_F(TerminalEditorsTest, SelfReferringIdentifierGivesABoundedTree) {
  std::string const defs =
      "zdi_format,Float32,0000,<4,float32,,>\n"
      "zdi_coord,ENU,0000,\n"
      "zdi,Loop,1230,(<2,zdi,,>,<2,zdidata,,>)\n";
  W::Type* editor = build("{(<2,zdi,,>,<1,size,len,>,<len,zdidata,,>)}", "12 30 04 12 30 12 30", defs);
  ASSERT_NE(editor, nullptr);
  // 200 is a generous ceiling and no expected count; the point is that the nesting stops.
  EXPECT_LT(editor->findChildren<W::Type*>().size(), 200);
  // Eight characters are three hex pairs and the two blanks between them.
  EXPECT_EQ(generated(editor).left(8), "12 30 04");
}

// Every format of the installed file: data at least as long as the format come back
// cut to its size; shorter data come back with zero bytes at the end of the fields.
TEST_F(TerminalEditorsTest, RoundTripOverTheInstalledDefinitions) {
  ZvMessagesStructure installed;
  installed.read();
  ASSERT_FALSE(installed.structures().empty());
  // A fixed seed gives the same bytes in every run, so a failure can be repeated.
  std::mt19937 random(20261217);
  int formats = 0;
  for (auto const& kind : installed.structures()) {
    for (auto const& entry : kind.second) {
      ZvMessageStructure const& d = entry.second;
      // Definitions without a data format have no fields to spread data over; they are skipped and
      // not counted in formats.
      if (!d.dataFormat()) continue;
      // Empty data, data that end inside many formats, and two lengths that exceed short ones.
      for (int length : {0, 3, 40, 200}) {
        std::vector<unsigned char> bytes(static_cast<size_t>(length));
        for (auto& b : bytes) b = static_cast<unsigned char>(random());
        HexByteString const data(bytes);
        std::unique_ptr<QWidget> widget(d.generateEditWidget(nullptr, installed, data));
        auto* editor = qobject_cast<W::Type*>(widget.get());
        ASSERT_NE(editor, nullptr) << entry.second.dataFormatString().toStdString();
        HexByteString out;
        editor->generateData(out);
        size_t const size = editor->calculateSize();
        // calculateSize() and generateData() reach the size separately and have to agree for every
        // format.
        EXPECT_EQ(out.byteCount(), size);
        // common equals bytes.size() exactly when the editors produce at least as many bytes as
        // they were given, which keeps the subString() of the set check within out.
        size_t const common = std::min<size_t>(size, bytes.size());
        bool const hasSet = d.dataFormatString().contains('{');
        // Without a set surplus data are dropped: a format of 12 bytes given 40 returns the first
        // 12.
        if (!hasSet && bytes.size() >= size) {
          EXPECT_EQ(out, data.subString(0, size)) << d.dataFormatString().toStdString();
        }
        if (hasSet && common == bytes.size() && length > 0) {
          // Sets keep every item: all bytes come back, the last item padded.
          EXPECT_EQ(out.subString(0, bytes.size()), data) << d.dataFormatString().toStdString();
        }
        // Spreading what the editors generate changes nothing.
        editor->setData(out);
        HexByteString again;
        editor->generateData(again);
        EXPECT_EQ(again, out) << d.dataFormatString().toStdString();
      }
      ++formats;
    }
  }
  // Without this lower limit the test would pass even if hardly any format had been read and the
  // loops had checked next to nothing.
  EXPECT_GT(formats, 50);
}

// ---------------------------------------------------------------------------------------
// The data edit dialog

class DataEditDialogTest : public ::testing::Test {
protected:
  static void SetUpTestSuite() { terminalTestApplication(); }
  // The table has to be filled before the dialog is made from it. The three messages cover a plain
  // tuple, a definition without format and a set.
  void SetUp() override {
    table = readDefinitions(
        "mid,[Req/Ack]Rate,0A,(<4,uint32,,A>,<8,hex64,,B>)\n"
        "mid,Config,30,\n"
        "mid,Items,40,{<2,uint16,,V>}\n");
    dialog = std::make_unique<ZvMessageDataEditDialog>("View Data Field", *table);
  }
  void show(char const* mid, char const* data) {
    ZvMessageStructure const* d = nullptr;
    // d is set back to null when the lookup fails, so the dialog gets a null structure for an
    // unknown mid whatever the lookup left in d.
    if (!table->getMIDStructure(hexBytes(mid), d)) d = nullptr;
    dialog->setMessageStructure(hexBytes(mid), QString(), hexBytes(data), d);
  }
  // Only direct children are searched, because the editors further down have labels of their own.
  // The first one is the heading of the message.
  QLabel* fieldLabel() const { return dialog->findChildren<QLabel*>(QString(), Qt::FindDirectChildrenOnly).first(); }
  QLineEdit* line(char const* name) const { return dialog->findChild<QLineEdit*>(QLatin1String(name)); }
  std::unique_ptr<ZvMessagesStructure> table;
  // Declared after table, so the dialog is destroyed before the table it was built with.
  std::unique_ptr<ZvMessageDataEditDialog> dialog;
};

TEST_F(DataEditDialogTest, LabelsDataAndSizeOfTheMessageShown) {
  EXPECT_EQ(dialog->windowTitle(), "View Data Field");
  QSignalSpy changed(dialog.get(), &ZvMessageDataEditDialog::dataChanged);
  show("0A", "01 02 03 04 05 06 07 08 09 0A 0B 0C 0D");  // one byte more than the format
  // The bracketed part of the name is shown in the other order than in the definition, and the mid
  // follows in hex.
  EXPECT_EQ(fieldLabel()->text(), "[Ack/Req]Rate (MID: 0A)");
  EXPECT_EQ(line("generatedDataReadOnlyLineEdit")->text(), "01 02 03 04 05 06 07 08 09 0A 0B 0C");
  EXPECT_EQ(line("generatedSizeBoxLineEdit")->text(), "12");
  QFontMetrics const metrics(line("generatedSizeBoxLineEdit")->font());
  // The box is as wide as the wider of "00" and its text plus 6 pixels, so a one-digit size does
  // not make it narrower than two digits.
  EXPECT_EQ(line("generatedSizeBoxLineEdit")->width(),
            std::max(metrics.horizontalAdvance("00"), metrics.horizontalAdvance("12")) + 6);
  EXPECT_EQ(dialog->data().byteCount(), 12u);
  // Loading a message counts as one change, not one for each field, and does not mark the dialog
  // edited.
  EXPECT_EQ(changed.count(), 1);
  EXPECT_FALSE(dialog->isEdited());

  // Editing a field regenerates the whole data and marks the dialog edited.
  auto edits = dialog->findChildren<QLineEdit*>(QStringLiteral("hexLineEdit"));
  ASSERT_FALSE(edits.isEmpty());
  edits[0]->selectAll();
  QTest::keyClicks(edits[0], "ff");
  EXPECT_TRUE(dialog->isEdited());
  EXPECT_EQ(dialog->data().toString().left(2), "FF");
  // data() is current right after the key, while the line is given time to follow, hence the
  // retrying comparison.
  QTRY_COMPARE(line("generatedDataReadOnlyLineEdit")->text().left(2), QString("FF"));

  // A second message replaces the editors and the lines at once.
  show("40", "");
  EXPECT_EQ(fieldLabel()->text(), "Items (MID: 40)");
  EXPECT_EQ(line("generatedDataReadOnlyLineEdit")->text(), "");
  // A set without items still has an editor, so its size is "0"; a message without editor leaves
  // the line empty.
  EXPECT_EQ(line("generatedSizeBoxLineEdit")->text(), "0");
  EXPECT_FALSE(dialog->isEdited());
  EXPECT_TRUE(dialog->findChildren<QLineEdit*>(QStringLiteral("hexLineEdit")).isEmpty());
  show("40", "00 01 00 02");
  EXPECT_EQ(line("generatedSizeBoxLineEdit")->text(), "4");
}

TEST_F(DataEditDialogTest, MessagesWithoutEditorShowNoData) {
  // Fills both lines first, so that the next message has something to clear.
  show("0A", "01");
  EXPECT_EQ(line("generatedDataReadOnlyLineEdit")->text(), "01 00 00 00 00 00 00 00 00 00 00 00");
  show("30", "01 02");
  EXPECT_EQ(fieldLabel()->text(), "Config (MID: 30)");
  EXPECT_EQ(dialog->editWidget()->rootEditor(), nullptr);
  EXPECT_EQ(line("generatedDataReadOnlyLineEdit")->text(), "");
  EXPECT_EQ(line("generatedSizeBoxLineEdit")->text(), "");
  EXPECT_EQ(dialog->data().byteCount(), 0u);
  // Mid 30 is defined but has no format and keeps its name in the heading; 3F is not in the table
  // at all.
  show("3F", "01");
  EXPECT_EQ(fieldLabel()->text(), "Unknown data format (MID: 3F)");
  EXPECT_EQ(dialog->editWidget()->rootEditor(), nullptr);
}

// The data line draws exactly as a lone read-only line edit holding the expected text.
TEST_F(DataEditDialogTest, DataLinePixelsEqualALoneLineEdit) {
  table = readDefinitions(
      "zdi_format,Float32,0000,\nzdi_coord,ENU,0000,\nzdi,Acceleration,4020,\nzdi,Rate Of Turn,8020,\n"
      "mid,Triples,36,{(<2,zdi,,>,<1,size,len,>,<len,raw,,>)}\n");
  dialog = std::make_unique<ZvMessageDataEditDialog>("View Data Field", *table);
  // Two items: 40 20 with length 02 and 01 02, then 80 20 with length 01 and 07.
  show("36", "40 20 02 01 02 80 20 01 07");
  dialog->show();
  QApplication::setActiveWindow(dialog.get());
  QLineEdit* dataLine = line("generatedDataReadOnlyLineEdit");
  ASSERT_EQ(dataLine->text(), "40 20 02 01 02 80 20 01 07");
  QApplication::processEvents();
  // Both images are converted to the same format, so that the comparison depends on the colours
  // and not on how each grab stores them.
  QImage const shown = dataLine->grab().toImage().convertToFormat(QImage::Format_RGB32);
  QLineEdit lone;
  lone.setReadOnly(true);
  lone.setText("40 20 02 01 02 80 20 01 07");
  // setText() leaves the cursor at the end, which can scroll a long text; position 0 shows its
  // beginning.
  lone.setCursorPosition(0);
  lone.resize(dataLine->size());
  lone.show();
  // Widgets may be drawn in other colours in an inactive window, so each line edit is grabbed
  // while its own window is the active one.
  QApplication::setActiveWindow(&lone);
  QApplication::processEvents();
  QImage const expected = lone.grab().toImage().convertToFormat(QImage::Format_RGB32);
  int differing = 0;
  // Only the area common to both images is counted; a difference in size is caught by the check
  // after the loop.
  for (int y = 0; y < std::min(shown.height(), expected.height()); ++y)
    for (int x = 0; x < std::min(shown.width(), expected.width()); ++x)
      if (shown.pixel(x, y) != expected.pixel(x, y)) ++differing;
  EXPECT_EQ(differing, 0);
  EXPECT_EQ(shown.size(), expected.size());
  // The pictures are written only when this variable names a directory.
  if (char const* dir = getenv("ZV_SCREENSHOT_DIR")) {
    dialog->grab().save(QDir(dir).filePath("data_edit_dialog.png"));
    shown.save(QDir(dir).filePath("data_line.png"));
    expected.save(QDir(dir).filePath("data_line_reference.png"));
  }
  EXPECT_FALSE(shown.isNull());
  EXPECT_EQ(shown, expected);
}

TEST_F(DataEditDialogTest, OkAcceptsAndCancelRejects) {
  show("0A", "01 02 03 04");
  dialog->show();
  QDialogButtonBox* buttons = dialog->findChild<QDialogButtonBox*>();
  ASSERT_NE(buttons, nullptr);
  EXPECT_TRUE(buttons->button(QDialogButtonBox::Ok)->isDefault());
  QTest::mouseClick(buttons->button(QDialogButtonBox::Ok), Qt::LeftButton);
  EXPECT_EQ(dialog->result(), QDialog::Accepted);
  // Accepting has hidden the dialog, so it must be shown again before Cancel can be clicked.
  dialog->show();
  QTest::mouseClick(buttons->button(QDialogButtonBox::Cancel), Qt::LeftButton);
  EXPECT_EQ(dialog->result(), QDialog::Rejected);
}

}  // namespace
