// The typed field editors: integers, real numbers, text, enumerations and data
// identifiers kept in step with their bytes, driven by keys; values and bytes checked
// against Python's struct module and the fixed-point formulas in integer arithmetic.
#include "unsignedspinbox.h"
#include "zvmessagedataformatwidget.h"
#include "zvmessagesstructure.h"
#include "zvmessagestructure.h"

#include "message_test_helpers.h"
#include "terminal_test_helpers.h"

#include <QComboBox>
#include <QDoubleSpinBox>
#include <QLineEdit>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>
#include <sstream>

namespace W = ZvMessageDataFormatWidget;

namespace {

// Shared base of the field tests. Unlike a whole tree, the root here is mostly a single field
// editor, and the tests drive its value side and its byte side in turn and check that the other
// one follows.
class TerminalFieldsTest : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    terminalTestApplication();
    // QSignalSpy can record an argument only if its type is known to the meta-object system, so
    // the name is registered before any spy is made.
    qRegisterMetaType<uint64_t>("uint64_t");
  }
  // The root editor of the data of mid 01 under a one-line format.
  template <typename Editor = W::Type>
  Editor* build(std::string const& format, char const* data, std::string const& extra = std::string()) {
    table = readDefinitions(extra + "mid,Test,01," + format + "\n");
    ZvMessageStructure const* d = nullptr;
    if (!table->getMIDStructure(hexBytes("01"), d)) return nullptr;
    root.reset(d->generateEditWidget(nullptr, *table, hexBytes(data)));
    // Null also when the keyword produced another editor class than Editor, so the ASSERT_NE after
    // a build checks the choice of the class too.
    return qobject_cast<Editor*>(root.get());
  }
  static QString bytes(W::Type const* editor) {
    HexByteString out;
    editor->generateData(out);
    return out.toString();
  }
  // Looked up by name because a spin box contains a line edit of its own.
  static QLineEdit* hexLine(QWidget* editor) { return editor->findChild<QLineEdit*>(QStringLiteral("hexLineEdit")); }
  std::unique_ptr<ZvMessagesStructure> table;
  // Replaced by each build(), which deletes the editor returned before; declared after table so
  // that it is destroyed first.
  std::unique_ptr<QWidget> root;
};

// Both directions for each width: bytes to value (FF is -1) and value to bytes (-2 is FE).
TEST_F(TerminalFieldsTest, IntegersShowTheirBytesAndTypedValuesWriteThem) {
  auto* int8 = build<W::SignedSpinBoxField>("<1,int8,,V>", "FF");
  ASSERT_NE(int8, nullptr);
  EXPECT_EQ(int8->spinBox()->value(), -1);
  int8->spinBox()->setValue(-2);
  EXPECT_EQ(hexLine(int8)->text(), "FE");

  auto* int16 = build<W::SignedSpinBoxField>("<2,int16,,V>", "");
  ASSERT_NE(int16, nullptr);
  // The one byte is taken as the high byte and a zero is added behind it: 80 00, which is -32768
  // and not 128.
  int16->setData(hexBytes("80"));  // data ending early
  EXPECT_EQ(bytes(int16), "80 00");
  EXPECT_EQ(int16->value(), -32768);

  auto* uint32 = build<W::UnsignedSpinBoxField>("<4,uint32,,V>", "00 00 00 00");
  ASSERT_NE(uint32, nullptr);
  QSignalSpy changed(uint32, &W::UnsignedSpinBoxField::valueChanged);
  // The largest 32-bit value lies beyond the range of int, so it must survive in the box, in its
  // text and in the bytes.
  uint32->spinBox()->setValue(4294967295u);
  EXPECT_EQ(bytes(uint32), "FF FF FF FF");
  EXPECT_EQ(uint32->spinBox()->text(), "4294967295");
  ASSERT_EQ(changed.count(), 1);
  // Read as a signed 32-bit int, 4294967295 is -1.
  EXPECT_EQ(changed.at(0).at(0).toInt(), -1);

  auto* uint16 = build<W::UnsignedSpinBoxField>("<2,uint16,,V>", "12 34");
  ASSERT_NE(uint16, nullptr);
  uint16->show();
  hexLine(uint16)->selectAll();
  // A typed value is filled in front, so "1" becomes 00 01, whereas data that end early are filled
  // behind.
  QTest::keyClicks(hexLine(uint16), "1");
  QTest::keyClick(hexLine(uint16), Qt::Key_Return);
  EXPECT_EQ(bytes(uint16), "00 01");
  EXPECT_EQ(uint16->value(), 1u);
  EXPECT_EQ(uint16->spinBox()->text(), "1");
}

// (value, bytes) pairs computed by Python: typing the value gives the bytes, and the
// bytes spread into the editor show the value.
TEST_F(TerminalFieldsTest, TypedValuesMatchPythonStruct) {
  // One integer format: its keyword, the matching struct code, its size in bytes and the values to
  // try, mostly the limits of its range.
  struct Kind {
    char const* keyword;
    char const* code;  // struct format
    int size;
    std::vector<char const*> values;
  };
  std::vector<Kind> const kinds = {
      {"int8", ">b", 1, {"-128", "127", "-1", "5"}},
      {"int16", ">h", 2, {"-32768", "32767", "-300"}},
      {"int32", ">i", 4, {"-2147483648", "2147483647", "-70000"}},
      {"uint8", ">B", 1, {"0", "255", "200"}},
      {"uint16", ">H", 2, {"65535", "4660"}},
      {"uint32", ">I", 4, {"4294967295", "305419896"}},
  };
  std::string script = "import struct\n";
  // The script prints one line for each value in the order of these loops. The loops that read the
  // lines must run in the same order, or values and bytes no longer belong together.
  for (Kind const& k : kinds)
    for (char const* v : k.values)
      script += std::string("print(struct.pack(\"") + k.code + "\", " + v + ").hex())\n";
  std::istringstream lines(python(script));
  for (Kind const& k : kinds) {
    for (char const* v : k.values) {
      SCOPED_TRACE(std::string(k.keyword) + " " + v);
      std::string expected;
      std::getline(lines, expected);
      W::Type* editor = build("<" + std::to_string(k.size) + "," + k.keyword + ",,V>", "");
      ASSERT_NE(editor, nullptr);
      editor->show();
      // The common base class finds the box of signed and unsigned fields alike.
      QAbstractSpinBox* box = editor->findChild<QAbstractSpinBox*>();
      ASSERT_NE(box, nullptr);
      box->setFocus();
      // The typed text has to replace the initial value, not be added to it.
      box->selectAll();
      QTest::keyClicks(box, v);
      QTest::keyClick(box, Qt::Key_Return);
      // Must come before the next build(), which deletes editor. Example: -300 as int16 is 65536 -
      // 300 = 65236, so FE D4.
      EXPECT_EQ(hexBytes(expected.c_str()).toString(), bytes(editor));
      W::Type* spread = build("<" + std::to_string(k.size) + "," + k.keyword + ",,V>", expected.c_str());
      EXPECT_EQ(spread->findChild<QAbstractSpinBox*>()->text(), QString::fromLatin1(v));
    }
  }
}

TEST_F(TerminalFieldsTest, RealNumbersAgainstPythonAndFixedPointFormulas) {
  auto* f32 = build<W::DoubleSpinBoxField>("<4,float32,,V>", "3F C0 00 00");
  ASSERT_NE(f32, nullptr);
  EXPECT_EQ(f32->spinBox()->value(), 1.5);
  EXPECT_EQ(f32->spinBox()->decimals(), 7);
  // The fraction word comes first: 80 00 00 00 is 0.5 and FF FF is -1, together -0.5.
  auto* fp1632 = build<W::DoubleSpinBoxField>("<6,fp1632,,V>", "80 00 00 00 FF FF");
  ASSERT_NE(fp1632, nullptr);
  EXPECT_EQ(fp1632->value(), -0.5);

  // Typed values to bytes: floats by struct, fixed point as v * 2^20 and v * 2^32 in
  // two's complement (exact binary fractions), 16.32 with its fraction word first.
  std::string const out = python(
      "import struct\n"
      "print(struct.pack(\">f\", -2.25).hex()); print(struct.pack(\">d\", 12345.0625).hex())\n"
      "print(((int(-1.75 * 2**20)) & 0xFFFFFFFF).to_bytes(4, \"big\").hex())\n"
      "v = int(-1234.5 * 2**32) & 0xFFFFFFFFFFFF\n"
      "print(((v & 0xFFFFFFFF).to_bytes(4, \"big\") + (v >> 32).to_bytes(2, \"big\")).hex())\n");
  std::istringstream lines(out);
  struct Case {
    char const* format;
    char const* typed;
  };
  // In the order of the print calls above, as each case reads the next line. By those formulas
  // -1.75 gives FF E4 00 00, and -1234.5 is -1235 + 0.5 and gives 80 00 00 00 FB 2D.
  Case const cases[] = {{"<4,float32,,V>", "-2.25"}, {"<8,float64,,V>", "12345.0625"}, {"<4,fp1220,,V>", "-1.75"},
                        {"<6,fp1632,,V>", "-1234.5"}};
  for (Case const& c : cases) {
    SCOPED_TRACE(c.format);
    std::string expected;
    std::getline(lines, expected);
    auto* editor = build<W::DoubleSpinBoxField>(c.format, "");
    ASSERT_NE(editor, nullptr);
    editor->spinBox()->setValue(QString::fromLatin1(c.typed).toDouble());
    // setValue() from code does not emit editingFinished, so the signal is invoked by hand to end
    // the edit as leaving the box would.
    QMetaObject::invokeMethod(editor->spinBox(), "editingFinished");
    EXPECT_EQ(bytes(editor), hexBytes(expected.c_str()).toString());
  }
}

// With 12 bits before the point, sign included, the range runs from -2048 to just under 2048. 3000
// wrapped into it would be 3000 - 4096 = -1096.
TEST_F(TerminalFieldsTest, FixedPointRangesStopAtTheirFormats) {
  auto* fp1220 = build<W::DoubleSpinBoxField>("<4,fp1220,,V>", "");
  ASSERT_NE(fp1220, nullptr);
  fp1220->spinBox()->setValue(3000.0);  // clamped to the format, never wrapped to -1096
  QMetaObject::invokeMethod(fp1220->spinBox(), "editingFinished");
  double back = 0;
  HexByteString out;
  fp1220->generateData(out);
  ASSERT_TRUE(out.toFp1220(back));
  // The largest value is 2048 - 2^-20, so the clamped bytes read back just below 2048.
  EXPECT_GT(back, 2047.99);
  EXPECT_LT(fp1220->spinBox()->maximum(), 2048.0);
  auto* fp1632 = build<W::DoubleSpinBoxField>("<6,fp1632,,V>", "");
  EXPECT_EQ(fp1632->spinBox()->minimum(), -32768.0);
}

// Turning such a number into a double and back can set its quiet bit, which would make 7F BB into
// 7F FB. The bytes must therefore be kept as given and not be computed anew from the value.
TEST_F(TerminalFieldsTest, NotANumberKeepsItsBytes) {
  auto* f = build<W::DoubleSpinBoxField>("<4,float32,,V>", "7F BB F6 58");  // a signalling NaN
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(bytes(f), "7F BB F6 58");
}

// An editor built from no data already stands at 0, so setting 0.0 is no change and must not be
// reported as one.
TEST_F(TerminalFieldsTest, ZeroIntoANewRealEditorChangesNothing) {
  auto* f = build<W::DoubleSpinBoxField>("<4,float32,,V>", "");
  ASSERT_NE(f, nullptr);
  QSignalSpy changed(f, &W::Type::dataChanged);
  f->setValue(0.0);
  EXPECT_EQ(changed.count(), 0);
  EXPECT_EQ(bytes(f), "00 00 00 00");
}

// Tabbing through every editor of real numbers with small, subnormal and extreme
// values changes no byte and emits no change.
TEST_F(TerminalFieldsTest, TabbingChangesNoByte) {
  std::string const data = python(
      "import struct\n"
      "print((struct.pack(\">f\", 1e-8) + struct.pack(\">f\", 1e-45) + struct.pack(\">d\", 5e-324) +"
      " struct.pack(\">d\", 1.7976931348623157e308) + bytes.fromhex(\"7fffffff\") + bytes.fromhex(\"800000000001\")).hex())\n");
  W::Type* editor = build("(<4,float32,,A>,<4,float32,,B>,<8,float64,,C>,<8,float64,,D>,<4,fp1220,,E>,<6,fp1632,,F>)",
                          data.c_str());
  ASSERT_NE(editor, nullptr);
  QString const before = bytes(editor);
  EXPECT_EQ(before, hexBytes(data.c_str()).toString());
  editor->show();
  // Keyboard focus needs an active window; without it the focus check below would not succeed.
  QApplication::setActiveWindow(editor);
  auto boxes = editor->findChildren<QDoubleSpinBox*>();
  ASSERT_EQ(boxes.size(), 6);
  boxes[0]->setFocus();
  QTRY_VERIFY(boxes[0]->hasFocus());
  QSignalSpy changed(editor, &W::Type::dataChanged);
  // Each key goes to the widget that has the focus at that moment, so the loop follows the tab
  // order through the fields.
  for (int i = 0; i < 20; ++i) QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
  EXPECT_EQ(bytes(editor), before);
  EXPECT_EQ(changed.count(), 0);
}

// The text ends at the first zero byte, and a shorter text is filled up with zeros: "Hi" gives 48
// 69 and four times 00.
TEST_F(TerminalFieldsTest, AsciiTextPadsWithZeroBytes) {
  auto* ascii = build<W::AsciiField>("<6,ascii,,Name>", "41 42 43 00 00 00");
  ASSERT_NE(ascii, nullptr);
  EXPECT_EQ(ascii->textEdit()->text(), "ABC");
  ascii->textEdit()->setText("Hi");
  EXPECT_EQ(bytes(ascii), "48 69 00 00 00 00");
  EXPECT_EQ(ascii->value(), "Hi");
  // One character per byte of the field.
  EXPECT_EQ(ascii->textEdit()->maxLength(), 6);
  // Bytes that are no text are shown as far as they go and kept.
  ascii->setData(hexBytes("E9 41 00 42 FF 80"));
  EXPECT_EQ(bytes(ascii), "E9 41 00 42 FF 80");
  // E9 is shown as the replacement character, then comes A, and the 00 ends the text; 42 FF 80
  // stay in the bytes unseen. The literal is split because \xBD directly followed by A would be
  // read as one longer hex escape.
  EXPECT_EQ(ascii->textEdit()->text(), QString::fromUtf8("\xEF\xBF\xBD" "A"));
}

TEST_F(TerminalFieldsTest, EnumerationsListSortedAndSelectByBytes) {
  std::string const kinds = "rate_kind,[Req/Ack]Rate,01,\nrate_kind,Mode,02,\n";
  auto* e = build<W::EnumField>("<1,rate_kind,,K>", "00", kinds);
  ASSERT_NE(e, nullptr);
  ASSERT_EQ(e->comboBox()->count(), 2);
  // The definitions name Rate first and Mode second, so the order shown comes from sorting. An
  // index is therefore no value: index 0 writes 02.
  EXPECT_EQ(e->comboBox()->itemText(0), "Mode");
  EXPECT_EQ(e->comboBox()->itemText(1), "[Ack/Req]Rate");
  e->comboBox()->setCurrentIndex(0);
  EXPECT_EQ(bytes(e), "02");

  auto* wide = build<W::EnumField>("<2,wide_kind,,K>", "00 05", "wide_kind,Five,05,\nwide_kind,Six,06,\n");
  ASSERT_NE(wide, nullptr);
  EXPECT_EQ(wide->comboBox()->currentIndex(), -1);  // 00 05 is no item's value
  // The item's value 05 is one byte but the field has two, so the choice must give 00 05 and keep
  // the field's width.
  wide->comboBox()->setCurrentIndex(0);
  EXPECT_EQ(bytes(wide), "00 05");
  EXPECT_EQ(wide->comboBox()->currentText(), "Five");
}

// The identifier is the sum of three parts: 4020 for the name, 4 for NED and 2 for Fp1632 make
// 4026. Choosing Fp1220 replaces the 2 by 1 and gives 4025.
TEST_F(TerminalFieldsTest, DataIdentifierSplitsIntoThreeChoices) {
  std::string const defs =
      "zdi_format,Float32,0000,\nzdi_format,Fp1220,0001,\nzdi_format,Fp1632,0002,\n"
      "zdi_coord,ENU,0000,\nzdi_coord,NED,0004,\n"
      "zdi,Acceleration,4020,\n";
  auto* zdi = build<W::ZDIField>("<2,zdi,,Id>", "40 26", defs);
  ASSERT_NE(zdi, nullptr);
  EXPECT_EQ(zdi->nameComboBox()->currentText(), "Acceleration");
  EXPECT_EQ(zdi->formatComboBox()->currentText(), "Fp1632");
  EXPECT_EQ(zdi->coordSysComboBox()->currentText(), "NED");
  zdi->formatComboBox()->setCurrentIndex(zdi->formatComboBox()->findText("Fp1220"));
  EXPECT_EQ(bytes(zdi), "40 25");
  // An identifier the tables do not name is kept, and a choice changes only its part.
  zdi->setData(hexBytes("9E 0D"));
  EXPECT_EQ(bytes(zdi), "9E 0D");
  EXPECT_EQ(zdi->nameComboBox()->currentIndex(), -1);
  EXPECT_EQ(zdi->formatComboBox()->currentText(), "Fp1220");
  // In 9E 0D the last digit D is C for the coordinate system, which the table does not list, plus
  // 1 for Fp1220. ENU is 0, so only the C goes and 9E 01 is left, with the unknown name part
  // untouched.
  zdi->coordSysComboBox()->setCurrentIndex(zdi->coordSysComboBox()->findText("ENU"));
  EXPECT_EQ(bytes(zdi), "9E 01");
}

}  // namespace
