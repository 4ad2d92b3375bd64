// The terminal's input widgets driven as a user drives them: the hexadecimal line edit
// validator, the unsigned 64-bit spin box, the spin box in a menu and the two focus
// line edits.
#include "appendtextonfocuslineedit.h"
#include "hexbytestring.h"
#include "hexbytestringvalidator.h"
#include "selectallonfocuslineedit.h"
#include "spinboxaction.h"
#include "unsignedspinbox.h"

#include "terminal_test_helpers.h"

#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <limits>

namespace {

// The largest value is 2^64 - 1 = 18446744073709551615, beyond what int or a signed 64-bit integer
// can hold, so arithmetic done in a narrower type would show in the results.
constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();

class TerminalWidgetsTest : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    // Qt widgets need a running QApplication before the first one is constructed, so this comes
    // before any test body.
    terminalTestApplication();
    // QSignalSpy can store an argument only if its type is known to the meta-type system; the spin
    // box tests read theirs back with value<uint64_t>().
    qRegisterMetaType<uint64_t>("uint64_t");
  }
};

// A line edit with the validator bound to its own value.
struct HexEdit {
  explicit HexEdit(uint64_t limit) : validator(value, limit) { edit.setValidator(&validator); }
  // The member order matters: the validator refers to the value, and the edit points to the
  // validator without owning it. Destruction runs in reverse, so the edit goes first.
  HexByteString value;
  HexByteStringValidator validator;
  QLineEdit edit;
};

// Each row starts with a fresh edit, enters keys or a paste, then compares text, cursor and parsed
// value. The limit counts bytes, not characters: with limit 2, "12 34 56" is cut to "12 34".
TEST_F(TerminalWidgetsTest, ValidatorKeepsCanonicalTextAndItsCursor) {
  struct Case {
    char const* name;
    uint64_t limit;
    QString text;   // the text before the edit
    int cursor;     // the cursor before the edit
    char const* keys;  // typed (\b backspace, \x7f delete); null: paste below
    QString paste;
    QString expected;
    int expectedCursor;
    char const* expectedValue;
  };
  // Digits are regrouped in pairs and the cursor stays behind the same digit. Typing e at position
  // 2 of "AB CD" gives the digits ABECD, shown as "AB EC D" with the cursor at 4, after the E. A
  // stray character cuts off everything behind it, so g at position 3 of "12 34 56" leaves "12". A
  // removed blank comes back.
  Case const cases[] = {
      {"a", 2048, "", 0, "a", {}, "A", 1, "0A"},
      {"ab", 2048, "", 0, "ab", {}, "AB", 2, "AB"},
      {"abc", 2048, "", 0, "abc", {}, "AB C", 4, "AB 0C"},
      {"paste beyond the limit", 2, "", 0, nullptr, "12 34 56", "12 34", 5, "12 34"},
      {"paste into the middle", 3, "12 56", 3, nullptr, "34", "12 34 56", 5, "12 34 56"},
      {"stray character at the end", 2048, "12 3", 4, "x", {}, "12 3", 4, "12 03"},
      {"stray character in the middle", 2048, "12 34 56", 3, "g", {}, "12", 2, "12"},
      {"deleting a blank", 2048, "12 34", 2, "\x7f", {}, "12 34", 2, "12 34"},
      {"backspace over a blank", 2048, "12 34", 3, "\b", {}, "12 34", 2, "12 34"},
      {"lower case in the middle", 2048, "AB CD", 2, "e", {}, "AB EC D", 4, "AB EC 0D"},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.name);
    HexEdit e(c.limit);
    e.edit.setText(c.text);
    e.edit.setCursorPosition(c.cursor);
    if (c.keys) {
      for (char const* k = c.keys; *k; ++k) {
        if (*k == '\b')
          QTest::keyClick(&e.edit, Qt::Key_Backspace);
        else if (*k == '\x7f')
          QTest::keyClick(&e.edit, Qt::Key_Delete);
        else
          QTest::keyClick(&e.edit, *k);
      }
    } else {
      // The paste reaches the validator as one edit, while typed keys are validated one at a time.
      e.edit.insert(c.paste);
    }
    EXPECT_EQ(e.edit.text(), c.expected);
    EXPECT_EQ(e.edit.cursorPosition(), c.expectedCursor);
    // A single last digit counts as a byte with a leading zero: "AB C" compares equal to "AB 0C".
    EXPECT_EQ(e.value, HexByteString(QString::fromLatin1(c.expectedValue)));
    EXPECT_LE(e.edit.cursorPosition(), e.edit.text().size());
  }
  HexEdit e(2048);
  QTest::keyClicks(&e.edit, "abc");
  EXPECT_EQ(e.value.byteCount(), 2u);
  // Clearing the text must empty the bound value too, not leave the last bytes behind.
  e.edit.selectAll();
  QTest::keyClick(&e.edit, Qt::Key_Delete);
  EXPECT_EQ(e.edit.text(), "");
  EXPECT_EQ(e.value.byteCount(), 0u);
}

TEST_F(TerminalWidgetsTest, ValidatorOnItsOwnNeverRejects) {
  HexByteString value;
  HexByteStringValidator validator(value, 3);
  QString text = QStringLiteral(" 1 2\t3 45 ZZ 99");
  int cursor = 100;  // past the end
  // The text and cursor are passed by reference and rewritten in place, which is why even bad
  // input is Acceptable. Blanks and the tab are skipped, giving 12 34 5.
  EXPECT_EQ(validator.validate(text, cursor), QValidator::Acceptable);
  EXPECT_EQ(text, "12 34 5");
  EXPECT_EQ(cursor, text.size());
  // As text the value keeps the single digit without padding.
  EXPECT_EQ(value.toString(), "12 34 5");
}

TEST_F(TerminalWidgetsTest, SpinBoxHoldsTheWholeUnsignedRange) {
  UnsignedSpinBox box;
  EXPECT_EQ(box.text(), "");
  QSignalSpy changed(&box, &UnsignedSpinBox::valueChanged);
  box.setRange(0, kMax);
  box.setValue(kMax - 5);
  EXPECT_EQ(box.text(), "18446744073709551610");
  // Only five of the ten steps fit below the maximum, so the value stops there.
  box.stepBy(10);
  EXPECT_EQ(box.value(), kMax);
  EXPECT_EQ(box.text(), "18446744073709551615");
  // One signal came from setValue and one from stepBy; setRange left the value at 0 and sent none.
  EXPECT_EQ(changed.count(), 2);
  EXPECT_EQ(changed.last().at(0).value<uint64_t>(), kMax);
  box.stepBy(std::numeric_limits<int>::max());  // no wrap
  EXPECT_EQ(box.value(), kMax);
  // The magnitude of the smallest int, 2147483648, does not fit in an int, so the step cannot
  // simply be negated in that type.
  box.stepBy(std::numeric_limits<int>::min());
  EXPECT_EQ(box.value(), kMax - 2147483648ULL);
  box.setValue(3);
  box.stepBy(-5);  // below zero lands on the minimum
  EXPECT_EQ(box.value(), 0u);
}

// Typed text and value are separate until Return, Enter or loss of focus commits the text;
// stepping changes both at once.
TEST_F(TerminalWidgetsTest, SpinBoxClampsTypedNumbersWhenEditingFinishes) {
  UnsignedSpinBox box;
  box.setRange(0, 255);
  box.setValue(255);
  box.show();
  box.setFocus();
  QSignalSpy changed(&box, &UnsignedSpinBox::valueChanged);
  QLineEdit* edit = box.findChild<QLineEdit*>();
  ASSERT_NE(edit, nullptr);
  edit->selectAll();
  QTest::keyClicks(&box, "300");
  EXPECT_EQ(edit->text(), "300");  // accepted while typing
  EXPECT_EQ(box.value(), 255u);
  QTest::keyClick(&box, Qt::Key_Return);
  EXPECT_EQ(box.value(), 255u);
  EXPECT_EQ(edit->text(), "255");
  // 300 was clamped to 255, the value already held, so nothing changed and nothing is announced.
  EXPECT_EQ(changed.count(), 0);

  edit->selectAll();
  // The rejected minus leaves the selection in place, 1 replaces it, and 7 is appended: 17.
  QTest::keyClicks(&box, "-1x 7");  // sign, letter and blank are rejected key by key
  EXPECT_EQ(edit->text(), "17");
  QTest::keyClick(&box, Qt::Key_Backspace);
  QTest::keyClick(&box, Qt::Key_Backspace);  // cannot be emptied
  EXPECT_EQ(edit->text(), "1");
  QTest::keyClick(&box, Qt::Key_Enter);
  EXPECT_EQ(box.value(), 1u);
  ASSERT_EQ(changed.count(), 1);
  EXPECT_EQ(changed.at(0).at(0).value<uint64_t>(), 1u);

  QTest::keyClick(&box, Qt::Key_Up);
  EXPECT_EQ(box.value(), 2u);
  EXPECT_EQ(box.text(), "2");

  // Losing the focus also takes the text over.
  QLineEdit other;
  other.show();
  edit->selectAll();
  QTest::keyClicks(&box, "42");
  other.setFocus();
  // The focus change may need the event loop, so the check is retried until the value arrives.
  QTRY_COMPARE(box.value(), uint64_t(42));
}

TEST_F(TerminalWidgetsTest, SpinBoxBoundsPullTheValueInside) {
  struct Step {
    char const* name;
    std::function<void(UnsignedSpinBox&)> act;
    uint64_t minimum, maximum, value;
  };
  UnsignedSpinBox box;
  // The steps share one box, so their order matters: each starts from the bounds and value the
  // last one left. The bound set last wins and drags the other along: a maximum of 3 pulls the
  // minimum from 5 to 3. In setRange 8, 2 the minimum wins, giving 8..8.
  Step const steps[] = {
      {"setRange 5..10", [](UnsignedSpinBox& b) { b.setRange(5, 10); }, 5, 10, 5},
      {"setValue 0", [](UnsignedSpinBox& b) { b.setValue(0); }, 5, 10, 5},
      {"setValue 99", [](UnsignedSpinBox& b) { b.setValue(99); }, 5, 10, 10},
      {"setMaximum 3", [](UnsignedSpinBox& b) { b.setMaximum(3); }, 3, 3, 3},
      {"setRange 8, 2", [](UnsignedSpinBox& b) { b.setRange(8, 2); }, 8, 8, 8},
      {"setMinimum 20", [](UnsignedSpinBox& b) { b.setMinimum(20); }, 20, 20, 20},
      {"setMaximum 30", [](UnsignedSpinBox& b) { b.setMaximum(30); }, 20, 30, 20},
      {"setMinimum 25", [](UnsignedSpinBox& b) { b.setMinimum(25); }, 25, 30, 25},
  };
  for (Step const& s : steps) {
    SCOPED_TRACE(s.name);
    s.act(box);
    EXPECT_EQ(box.minimum(), s.minimum);
    EXPECT_EQ(box.maximum(), s.maximum);
    EXPECT_EQ(box.value(), s.value);
    EXPECT_EQ(box.text(), QString::number(s.value));
  }
}

// stepEnabled is protected: a probe reads it.
struct StepProbe : UnsignedSpinBox {
  using UnsignedSpinBox::stepEnabled;
};

TEST_F(TerminalWidgetsTest, SpinBoxArrowsStopAtTheBounds) {
  StepProbe box;
  box.setRange(1, 3);
  // The range has already pulled the initial 0 up to 1, so only stepping up is possible.
  EXPECT_EQ(box.stepEnabled(), QAbstractSpinBox::StepUpEnabled);
  box.setValue(2);
  EXPECT_EQ(box.stepEnabled(), QAbstractSpinBox::StepUpEnabled | QAbstractSpinBox::StepDownEnabled);
  box.setValue(3);
  EXPECT_EQ(box.stepEnabled(), QAbstractSpinBox::StepDownEnabled);
  box.show();
  box.setFocus();
  QTest::keyClick(&box, Qt::Key_Up);
  EXPECT_EQ(box.value(), 3u);
  QTest::keyClick(&box, Qt::Key_Down);
  EXPECT_EQ(box.value(), 2u);
}

TEST_F(TerminalWidgetsTest, SpinBoxActionSitsInAMenu) {
  QMenu menu;
  // The menu is the parent and deletes the action, so the pointers below are valid only while the
  // menu lives.
  auto* action = new SpinBoxAction(QStringLiteral("Rows"), &menu);
  menu.addAction(action);
  QSpinBox* spin = action->spinBox();
  ASSERT_NE(spin, nullptr);
  EXPECT_EQ(spin->objectName(), "genericSpinBox");
  EXPECT_EQ(static_cast<SpinBoxAction const*>(action)->spinBox(), spin);
  QWidget* holder = action->defaultWidget();
  ASSERT_NE(holder, nullptr);
  EXPECT_EQ(spin->parentWidget(), holder);
  QLabel* label = holder->findChild<QLabel*>();
  ASSERT_NE(label, nullptr);
  EXPECT_EQ(label->text(), "Rows");
  // The range is widened first because a QSpinBox defaults to 0..99 and would clamp 12345.
  spin->setRange(0, 999999999);
  spin->setValue(12345);
  EXPECT_EQ(spin->value(), 12345);
}

// A window of three line edits: a plain one first, then the two focus edits.
struct FocusWindow {
  FocusWindow() {
    auto* layout = new QVBoxLayout(&window);
    // The window owns the edits. Their creation order is also the Tab order that the tests below
    // rely on.
    first = new QLineEdit(&window);
    append = new AppendTextOnFocusLineEdit(&window);
    selectAll = new SelectAllOnFocusLineEdit(&window);
    // The casts give the braced list a single element type, which the loop needs.
    for (QLineEdit* e : {first, static_cast<QLineEdit*>(append), static_cast<QLineEdit*>(selectAll)}) {
      e->setText(QStringLiteral("hello world"));
      layout->addWidget(e);
    }
    window.show();
    // A widget has keyboard focus only while its window is active.
    QApplication::setActiveWindow(&window);
    first->setFocus();
  }
  QWidget window;
  QLineEdit* first;
  AppendTextOnFocusLineEdit* append;
  SelectAllOnFocusLineEdit* selectAll;
};

TEST_F(TerminalWidgetsTest, AppendEditPutsTheCursorAtTheEndOnFocus) {
  FocusWindow w;
  QTRY_VERIFY(w.first->hasFocus());
  // Starting away from the end shows that gaining focus moves the cursor to 11, the length of
  // "hello world".
  w.append->setCursorPosition(2);
  QTest::keyClick(w.first, Qt::Key_Tab);
  QTRY_VERIFY(w.append->hasFocus());
  EXPECT_EQ(w.append->cursorPosition(), 11);
  // A plain QLineEdit selects its text on Tab focus; with a selection, the "!" would replace the
  // text instead of extending it.
  EXPECT_FALSE(w.append->hasSelectedText());
  QTest::keyClicks(w.append, "!");
  EXPECT_EQ(w.append->text(), "hello world!");
}

TEST_F(TerminalWidgetsTest, SelectAllEditSelectsOnFocusAlsoByClick) {
  FocusWindow w;
  QTRY_VERIFY(w.first->hasFocus());
  QPoint const middle = w.selectAll->rect().center();
  // The mouse press both gives focus and would normally place the cursor, so the selection has to
  // survive the click itself.
  QTest::mouseClick(w.selectAll, Qt::LeftButton, Qt::NoModifier, middle);
  QTRY_VERIFY(w.selectAll->hasFocus());
  EXPECT_EQ(w.selectAll->selectedText(), "hello world");
  QTest::mouseClick(w.selectAll, Qt::LeftButton, Qt::NoModifier, middle);  // a later click places the cursor
  EXPECT_FALSE(w.selectAll->hasSelectedText());

  w.first->setFocus();
  QTRY_VERIFY(w.first->hasFocus());
  QTest::keyClick(w.first, Qt::Key_Tab);  // append edit
  QTest::keyClick(w.append, Qt::Key_Tab);
  QTRY_VERIFY(w.selectAll->hasFocus());
  EXPECT_EQ(w.selectAll->selectedText(), "hello world");
  // Focus came by Tab this time, yet the first click still keeps the selection, as it does when
  // the click brings the focus.
  QTest::mouseClick(w.selectAll, Qt::LeftButton, Qt::NoModifier, middle);  // first click after keyboard focus
  EXPECT_EQ(w.selectAll->selectedText(), "hello world");
  // With everything selected, typing replaces the whole text.
  QTest::keyClicks(w.selectAll, "new");
  EXPECT_EQ(w.selectAll->text(), "new");
}

}  // namespace
