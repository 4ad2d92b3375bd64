/*
 * Keeps the state the output editors share and turns section calls into walks over the widget
 * tree. The slots that take a prefix alone use this editor as root and end in showSectionWalk or
 * enableSectionWalk; the disable and hide forms just invert the flag. updateReadOnlyState works
 * out the read-only flag from the device and stores it through the virtual setReadOnly.
 * blockAndClearChildren leaves signals blocked, so unblockChildren has to follow before the child
 * widgets report changes again.
 */
#include "abstractoutputconfigurationwidget.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>

#include "briodevice.h"
#include "sectionwalk.h"

AbstractOutputConfigurationWidget::AbstractOutputConfigurationWidget(BrioDevice& device, QWidget* parent)
    : QWidget(parent), m_device(&device) {}

void AbstractOutputConfigurationWidget::setModified(bool modified) {
  if (modified == m_modified) return;
  m_modified = modified;
  emit settingsModified(modified);
}

bool AbstractOutputConfigurationWidget::updateReadOnlyState() {
  const bool readOnly =
      !m_device || !m_device->isValid() || m_device->isRecording() || m_device->isReadingFromFile();
  setReadOnly(readOnly);
  // Answers the stored flag, not the local one, because an override of setReadOnly may settle on
  // another value.
  return m_readOnly;
}

void AbstractOutputConfigurationWidget::setReadOnly(bool readOnly) { m_readOnly = readOnly; }

void AbstractOutputConfigurationWidget::setDevice(BrioDevice& device) {
  if (&device == m_device) return;
  m_device = &device;
  emit deviceSwitched(&device);
}

void AbstractOutputConfigurationWidget::showSection(QWidget* root, const QString& prefix, bool show) {
  showSectionWalk(root, prefix, show, SectionNames::All);
}

void AbstractOutputConfigurationWidget::enableSection(QWidget* root, QString prefix, bool enable) {
  enableSectionWalk(root, prefix, enable, SectionNames::All);
}

void AbstractOutputConfigurationWidget::enableSection(QString prefix, bool enable) {
  enableSection(this, prefix, enable);
}
void AbstractOutputConfigurationWidget::disableSection(QString prefix, bool disable) {
  enableSection(this, prefix, !disable);
}
void AbstractOutputConfigurationWidget::showSection(QString prefix, bool show) { showSection(this, prefix, show); }
void AbstractOutputConfigurationWidget::hideSection(QString prefix, bool hide) { showSection(this, prefix, !hide); }

void AbstractOutputConfigurationWidget::hideEvent(QHideEvent* event) { QWidget::hideEvent(event); }

void AbstractOutputConfigurationWidget::fillRateList(QComboBox* combo, const ZvIntArray& rates, bool hideUnavailable) {
  if (rates.count() == 1 && rates[0] == 0) {
    combo->addItem(tr("Default"), 0);
  } else if (rates.count() > 0) {
    for (int32_t rate : rates) combo->addItem(tr("%1 Hz").arg(rate), rate);
  } else {
    combo->addItem(tr("Not Available"), -1);
    // "FreqComboBox" has 12 characters: "accFreqComboBox" leaves "acc", which is long enough to
    // hide its section. A prefix of two characters or fewer hides nothing.
    const QString prefix = combo->objectName().left(combo->objectName().size() - 12);
    if (hideUnavailable && prefix.size() > 2) hideSection(prefix);
  }
  combo->setCurrentIndex(0);
}

void AbstractOutputConfigurationWidget::selectRateItem(QComboBox* combo, uint16_t frequency) {
  if (combo->count() == 0) return;
  // A lone item, such as "Default", is taken whatever the frequency and does not mark the editor
  // modified.
  if (combo->count() == 1) {
    combo->setCurrentIndex(0);
    return;
  }
  for (int i = 0; i < combo->count(); ++i)
    if (static_cast<uint16_t>(combo->itemData(i).toInt()) == frequency) {
      combo->setCurrentIndex(i);
      return;
    }
  combo->setCurrentIndex(0);
  setModified(true);
}

void AbstractOutputConfigurationWidget::blockAndClearChildren(bool lineEdits, const QWidget* keepList,
                                                              bool keepLinks) {
  for (QObject* child : children()) {
    if (!child->isWidgetType() || (keepLinks && child->objectName().startsWith(QLatin1String("link")))) continue;
    // Blocking comes before the emptying, so the unticking and clearing below send no signals from
    // the child. The kept list is blocked too, though not cleared.
    child->blockSignals(true);
    if (auto* box = qobject_cast<QCheckBox*>(child))
      box->setChecked(false);
    else if (auto* combo = qobject_cast<QComboBox*>(child))
      if (combo != keepList) combo->clear();
    if (lineEdits)
      if (auto* edit = qobject_cast<QLineEdit*>(child)) edit->clear();
  }
}

void AbstractOutputConfigurationWidget::unblockChildren() {
  for (QObject* child : children())
    if (child->isWidgetType()) child->blockSignals(false);
}
