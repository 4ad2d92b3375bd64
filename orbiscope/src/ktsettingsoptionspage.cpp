/*
 * Gives the device pages their shared behaviour: filling and reading number fields, marking
 * changes, locking, applying, and moving the specification record to and from the device. An apply
 * runs the page's own doApply, stops there if a number check refused it, and otherwise
 * reinitialises the device and refreshes the page. The line edits' modified flag ties the field
 * helpers together: filling a field clears it, and only a field with the flag set is parsed or
 * checked. loadSettings has to succeed before storeSpex can write, because both work on the one
 * held record.
 */
#include "ktsettingsoptionspage.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>

#include <cstdlib>
#include <vector>

#include "briodevice.h"
#include "zvtypes/zvdeviceid.h"
#include "measurementpauser.h"
#include "sectionwalk.h"
#include "spexmanager.h"
#include "zorvek_vector.h"
#include "userprompt.h"

namespace {

constexpr uint8_t kReadRecord = 0x90;
constexpr uint8_t kStoreBlock = 0x96;
constexpr uint8_t kBlockAcknowledged = 0x97;
// A page is exactly its blocks, 4 * 66 = 264 bytes. storeSpex computes its offsets from all three
// constants, so they have to change together.
constexpr int kPageBytes = 264;
constexpr int kBlockBytes = 66;
constexpr int kBlocksPerPage = 4;
// The smallest record a device holds: four pages.
constexpr int kMinimumRecordBytes = 4 * kPageBytes;

void warn(QWidget* parent, const QString& title, const QString& text) {
  UserPrompt::notify(parent, QMessageBox::Warning, title, text);
}

// strtod in the C locale, the whole text taken; Qt's "nan" and "inf" read too.
bool readsAsNumber(const QString& text, double* value) {
  bool ok = false;
  // Blanks around the number are dropped, so " 2.5 " reads as 2.5, while "2,5" and an empty text
  // fail.
  const double v = text.trimmed().toDouble(&ok);
  if (value) *value = ok ? v : 0.0;
  return ok;
}

}  // namespace

KtSettingsOptionsPage::KtSettingsOptionsPage(BrioDevice& device, QWidget* parent)
    : AbstractOptionsPage(parent), m_device(device) {}

KtSettingsOptionsPage::~KtSettingsOptionsPage() = default;

void KtSettingsOptionsPage::showSection(QWidget* root, const QString& prefix, bool show) {
  showSectionWalk(root, prefix, show, SectionNames::NamedOnly);
}

void KtSettingsOptionsPage::enableSection(QWidget* root, const QString& prefix, bool enable) {
  enableSectionWalk(root, prefix, enable, SectionNames::NamedOnly);
}

void KtSettingsOptionsPage::showSection(QString prefix, bool doShow) { showSection(this, prefix, doShow); }
void KtSettingsOptionsPage::hideSection(QString prefix, bool doHide) { showSection(this, prefix, !doHide); }
void KtSettingsOptionsPage::enableSection(QString prefix, bool doEnable) { enableSection(this, prefix, doEnable); }
void KtSettingsOptionsPage::disableSection(QString prefix, bool doDisable) {
  enableSection(this, prefix, !doDisable);
}

// QLineEdit::setText clears the modified flag, so widgetText returns the caller's current value
// until the user types. Cursor position 0 keeps the leading digits of a long number in view. A
// null or a widget of another type is ignored.
void KtSettingsOptionsPage::setWidgetText(QWidget* widget, double value, char format, int precision) {
  auto* edit = qobject_cast<QLineEdit*>(widget);
  if (!edit) return;
  edit->setText(QString::number(value, format, precision));
  edit->setCursorPosition(0);
}

void KtSettingsOptionsPage::setWidgetText(QWidget* widget, unsigned short value, int base) {
  auto* edit = qobject_cast<QLineEdit*>(widget);
  if (!edit) return;
  edit->setText(QString::number(value, base));
  edit->setCursorPosition(0);
}

void KtSettingsOptionsPage::setVectorText(const std::array<QLineEdit*, 3>& fields, const zorvek::Vector& v,
                                          char format, int precision) {
  for (size_t i = 0; i < 3; ++i) setWidgetText(fields[i], i < v.size ? v.data[i] : 0.0, format, precision);
}

zorvek::Vector KtSettingsOptionsPage::vectorText(const std::array<QLineEdit*, 3>& fields,
                                                 const zorvek::Vector& current) {
  double v[3];
  // The result has three elements whatever the size of current. With current (1, 2) and only the
  // first field edited to 5, it is (5, 2, 0).
  for (size_t i = 0; i < 3; ++i) v[i] = widgetText(fields[i], i < current.size ? current.data[i] : 0.0);
  return zorvek::Vector(3, v);
}

QFrame* KtSettingsOptionsPage::separatorLine(QWidget* parent, const QString& objectName) {
  auto* line = new QFrame(parent);
  if (!objectName.isEmpty()) line->setObjectName(objectName);
  line->setFrameShape(QFrame::HLine);
  line->setFrameShadow(QFrame::Sunken);
  return line;
}

double KtSettingsOptionsPage::widgetText(QWidget* widget, double current) {
  auto* edit = qobject_cast<QLineEdit*>(widget);
  // An untouched field yields the exact value, not its displayed text, which is rounded:
  // 0.123456789 shown with 'g' and precision 6 is 0.123457, and parsing that would change the
  // stored value.
  if (!edit || !edit->isModified()) return current;
  double v = 0.0;
  readsAsNumber(edit->text(), &v);
  return v;
}

QStringList KtSettingsOptionsPage::unparsableFields(QWidget* root) {
  QStringList names;
  if (!root) return names;
  // The search goes through all levels below root. Fields the user did not modify are skipped,
  // since widgetText does not parse them either.
  for (QLineEdit* edit : root->findChildren<QLineEdit*>())
    if (edit->isModified() && !readsAsNumber(edit->text(), nullptr)) names << edit->objectName();
  return names;
}

bool KtSettingsOptionsPage::checkNumberFields(const QString& title) {
  return refuseUnreadable(title, unparsableFields(this));
}

bool KtSettingsOptionsPage::refuseUnreadable(const QString& title, const QStringList& fields) {
  if (fields.isEmpty()) return true;
  // apply() reads this flag once doApply has returned. The page's doApply still has to return by
  // itself when the check gives false, or it would go on to write.
  m_applyRefused = true;
  warn(this, title, tr("These fields do not hold a number:\n%1").arg(fields.join(QStringLiteral(", "))));
  return false;
}

void KtSettingsOptionsPage::connectChangedSignals(QObject* parent) {
  connectChildren(parent);
  // The unique connection lets a page call this for several parents and still run markChanged once
  // per signal. The connections made by connectChildren have no such guard, so each parent should
  // be passed once.
  connect(this, &KtSettingsOptionsPage::configurationChanged, this, &KtSettingsOptionsPage::markChanged,
          Qt::UniqueConnection);
}

void KtSettingsOptionsPage::connectChildren(QObject* parent) {
  for (QObject* child : parent->children()) {
    if (auto* box = qobject_cast<QCheckBox*>(child)) {
      // Check boxes, combo boxes, radio buttons and spin boxes also signal when code changes their
      // value, so filling them after they are connected marks the page as changed.
      connect(box, &QCheckBox::stateChanged, this, &KtSettingsOptionsPage::configurationChanged);
    } else if (auto* combo = qobject_cast<QComboBox*>(child)) {
      connect(combo, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
              &KtSettingsOptionsPage::configurationChanged);
    } else if (auto* radio = qobject_cast<QRadioButton*>(child)) {
      connect(radio, &QRadioButton::toggled, this, &KtSettingsOptionsPage::configurationChanged);
    } else if (auto* edit = qobject_cast<QLineEdit*>(child)) {
      // textEdited comes only from typing, so setWidgetText does not mark the page.
      connect(edit, &QLineEdit::textEdited, this, &KtSettingsOptionsPage::configurationChanged);
    } else if (auto* spin = qobject_cast<QSpinBox*>(child)) {
      connect(spin, QOverload<int>::of(&QSpinBox::valueChanged), this, &KtSettingsOptionsPage::configurationChanged);
    } else if (auto* button = qobject_cast<QPushButton*>(child)) {
      connect(button, &QPushButton::clicked, this, &KtSettingsOptionsPage::configurationChanged);
    } else if (qobject_cast<QFrame*>(child)) {
      // Only frames are descended into. Controls inside a plain QWidget or a QGroupBox are reached
      // only when that container is itself passed to connectChangedSignals.
      connectChildren(child);
    }
  }
}

void KtSettingsOptionsPage::setHaveChanges(bool have) { m_haveChanges = have; }

void KtSettingsOptionsPage::setReadOnly(bool readOnly) {
  m_readOnly = readOnly;
  // With the lock set, leaving read-only mode does not enable the widgets again; entering it still
  // disables them.
  if (!readOnly && m_readOnlyLocked) return;
  enableSection(this, QString(), !readOnly);
  if (readOnly) m_haveChanges = false;
}

QGridLayout* KtSettingsOptionsPage::setUpRecordForm(const QString& objectName) {
  setObjectName(objectName);
  // metaObject() is virtual and names the page class only once that class's constructor is
  // running. Called from the base constructor, it would look the title up in the wrong translation
  // context.
  setWindowTitle(metaObject()->tr(objectName.toUtf8().constData(), nullptr));  // the page class's context
  QPalette p = palette();
  for (QPalette::ColorGroup g : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
    p.setBrush(g, QPalette::WindowText, QColor(0, 0, 0, 255));
    p.setBrush(g, QPalette::Text, QColor(0, 0, 0, 255));
  }
  setPalette(p);
  // Passing the page as parent installs the grid as its layout, so the page must not have a layout
  // yet.
  auto* grid = new QGridLayout(this);
  grid->setObjectName(QStringLiteral("gridLayout"));
  grid->setSpacing(6);
  grid->setContentsMargins(11, 11, 11, 11);
  return grid;
}

QLineEdit* KtSettingsOptionsPage::recordField(const QString& objectName) {
  auto* e = new QLineEdit(this);
  e->setObjectName(objectName);
  e->setFrame(false);
  return e;
}

void KtSettingsOptionsPage::apply() {
  // Clears a refusal left by an earlier apply or by a number check made outside one; otherwise
  // this apply would stop after writing.
  m_applyRefused = false;
  doApply();
  if (m_applyRefused) return;
  doReinitializeDevice();
  doUpdateFromDevice();
}

void KtSettingsOptionsPage::doReinitializeDevice() {
  // The pauser lives to the end of the function and so spans the whole reinitialisation.
  BrioDeviceMeasurementPauser pause(m_device, true);
  m_device.reinitialize();
}

void KtSettingsOptionsPage::loadSettings() {
  ZvMessage request, reply;
  ZvMessage_constructSized(&request, 2);
  ZvMessage_setMessageId(&request, kReadRecord);
  ZvMessage_setDataByte(&request, 0, 0x00);
  ZvMessage_setDataByte(&request, 1, 0xFF);
  bool loaded = false;
  if (m_device.sendCustomMessage(request, true, reply, 0)) {
    const int size = static_cast<int>(ZvMessage_dataSize(&reply));
    // A partial record would be written back with zeros in place of its missing bytes;
    // an unknown version would leave the empty record. Both keep the old one.
    if (size >= kMinimumRecordBytes) {
      auto next = std::make_unique<SpexManager>();
      if (next->initializeFromBuffer(ZvMessage_constData(&reply), size, true)) {
        // The previous record is destroyed here, so a pointer obtained earlier from spex() must
        // not be kept across a load.
        m_spex = std::move(next);
        loaded = true;
      }
    }
  }
  if (!loaded) {
    warn(this, tr("Load Settings"), tr("Settings NOT successfully loaded."));
    return;
  }
  doUpdateFromDevice();
}

bool KtSettingsOptionsPage::storeSpex() {
  const QString title = tr("Write Settings");
  const QString failed = tr("Settings NOT successfully written");
  if (!m_spex) {
    warn(this, title, failed);
    return false;
  }
  const ZvDeviceId& id = m_device.deviceId();
  if (id.number != m_spex->deviceId()) {
    warn(this, title, tr("Settings NOT successfully written.") + QLatin1Char('\n') + tr("Incorrect deviceId"));
    return false;
  }
  const int pages = m_spex->hasPage5() ? 5 : 4;
  // The call with null only asks for the size; the second call fills the buffer.
  const int size = m_spex->getEncryptedSpexData(nullptr);
  // Keeps the last block inside the buffer. With five pages it starts at 4 * 264 + 3 * 66 = 1254
  // and ends at 1320, exactly the size demanded here.
  if (size < pages * kPageBytes) {
    warn(this, title, failed);
    return false;
  }
  BrioDeviceMeasurementPauser pause(m_device, true);
  std::vector<unsigned char> buffer(static_cast<size_t>(size));
  m_spex->getEncryptedSpexData(buffer.data());

  const auto busId = static_cast<uint8_t>(m_device.busId() & 0xFF);
  ZvMessage block;
  ZvMessage_constructSized(&block, 3 + kBlockBytes);
  ZvMessage_setBusId(&block, busId);
  ZvMessage_setMessageId(&block, kStoreBlock);
  ZvMessage_setDataByte(&block, 0, 0);
  // A block that is not acknowledged ends the transfer: a record committed half written
  // would miscalibrate the device.
  bool ok = true;
  for (int p = 0; p < pages && ok; ++p) {
    for (int b = 0; b < kBlocksPerPage && ok; ++b) {
      ZvMessage_setDataByte(&block, 1, static_cast<uint8_t>(p));
      ZvMessage_setDataByte(&block, 2, static_cast<uint8_t>(b));
      ZvMessage_setDataBuffer(&block, 3, buffer.data() + p * kPageBytes + b * kBlockBytes, kBlockBytes);
      ZvMessage reply;
      // The reply is looked at only after a successful send, and its header is checked before the
      // message id is read.
      ok = m_device.sendCustomMessage(block, true, reply, 0) && ZvMessage_getConstHeader(&reply) &&
           ZvMessage_messageId(&reply) == kBlockAcknowledged;
    }
  }
  // Reached only when every block was acknowledged. The closing message has the same id as the
  // blocks but a single data byte, 0xFF where a block carries 0.
  if (ok && (ZvDeviceId_isKta(&id) || ZvDeviceId_isKtan(&id))) {
    ZvMessage close, reply;
    ZvMessage_constructSized(&close, 1);
    ZvMessage_setBusId(&close, busId);
    ZvMessage_setMessageId(&close, kStoreBlock);
    ZvMessage_setDataByte(&close, 0, 0xFF);
    m_device.sendCustomMessage(close, true, reply, 0);
  }
  if (ok)
    emit configurationSaved();
  else
    warn(this, title, failed);
  return ok;
}
