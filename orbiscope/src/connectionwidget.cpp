/*
 * Offers a port and a baud rate in two combo boxes whose items carry the machine value as item
 * data behind the visible text. The getters and setSelectedPortName work on that data, while a
 * refresh finds the earlier selection again by its visible text. The port list is filled once in
 * the constructor and rebuilt from two scans when the event filter sees a mouse or key press on
 * the combo box.
 */
#include "connectionwidget.h"

#include <QComboBox>
#include <QEvent>
#include <QGridLayout>
#include <QLabel>

#include "serialports.h"
#include "zorvekdeviceapi/zvdeviceapi.h"

ConnectionWidget::ConnectionWidget(QWidget* parent)
    : QWidget(parent), m_portCombo(new QComboBox(this)), m_baudCombo(new QComboBox(this)) {
  m_portCombo->setObjectName(QStringLiteral("portComboBox"));
  m_portCombo->setAccessibleName(QStringLiteral("portComboBox"));
  m_baudCombo->setObjectName(QStringLiteral("baudrateComboBox"));
  auto* layout = new QGridLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setHorizontalSpacing(5);
  layout->setVerticalSpacing(0);
  layout->addWidget(new QLabel(tr("Port:"), this), 0, 0);
  layout->addWidget(new QLabel(tr("Baudrate:"), this), 0, 1);
  layout->addWidget(m_portCombo, 1, 0);
  layout->addWidget(m_baudCombo, 1, 1);
  setMinimumSize(100, 10);
  refreshPortCombo();
  // The code, not the number shown, is what baudrate() returns: choosing "115200" gives 4098.
  // QT_TR_NOOP only marks the texts for translation, and tr() in the loop below looks them up.
  const struct {
    const char* text;
    int code;
  } rates[] = {{QT_TR_NOOP("Auto"), 0},       {QT_TR_NOOP("2000000"), 4107}, {QT_TR_NOOP("921600"), 4103},
               {QT_TR_NOOP("460800"), 4100},  {QT_TR_NOOP("230400"), 4099},  {QT_TR_NOOP("115200"), 4098},
               {QT_TR_NOOP("57600"), 4097},   {QT_TR_NOOP("38400"), 15},     {QT_TR_NOOP("19200"), 14},
               {QT_TR_NOOP("9600"), 13},      {QT_TR_NOOP("4800"), 12}};
  for (const auto& r : rates) m_baudCombo->addItem(tr(r.text), r.code);
  m_baudCombo->setCurrentIndex(0);
  // Key and mouse events go to the combo box itself, so without the filter eventFilter() would not
  // see them.
  m_portCombo->installEventFilter(this);
}

QString ConnectionWidget::portName() const { return m_portCombo->currentData().toString(); }

int ConnectionWidget::baudrate() const { return m_baudCombo->currentData().toInt(); }

bool ConnectionWidget::setSelectedPortName(const QString& name) {
  // Searches the raw name in the item data, not the display name, and respects case.
  const int i = m_portCombo->findData(name, Qt::UserRole, Qt::MatchExactly | Qt::MatchCaseSensitive);
  if (i < 0) return false;
  m_portCombo->setCurrentIndex(i);
  return true;
}

void ConnectionWidget::refreshPortCombo() {
  // Has to be read before clear(), which drops the selection along with the items.
  const QString previous = m_portCombo->currentText();
  ZvPortInfoArray serial, usb;
  ZvScanner_enumerateSerialPorts(&serial, 0);
  ZvScanner_enumerateUsbDevices(&usb);
  m_portCombo->clear();
  // Serial ports come first, so they also come first when the selection falls back to item 0.
  for (const ZvPortInfoArray* list : {&serial, &usb})
    for (const ZvPortInfo& p : *list) {
      // The length is bounded by the size of the field, so a name that fills it without a
      // terminating zero is not read past its end.
      const QString name = QString::fromUtf8(p.portName, static_cast<int>(qstrnlen(p.portName, sizeof p.portName)));
      m_portCombo->addItem(comPortDisplayName(name), name);
    }
  const int i = m_portCombo->findText(previous, Qt::MatchExactly | Qt::MatchCaseSensitive);
  // A port that has disappeared gives way to the first item. With an empty list, index 0 does not
  // exist and the combo box stays without a selection.
  m_portCombo->setCurrentIndex(i >= 0 ? i : 0);
}

bool ConnectionWidget::eventFilter(QObject* watched, QEvent* event) {
  // Fresh whenever the user opens or steps through the list.
  if (watched == m_portCombo && (event->type() == QEvent::MouseButtonPress || event->type() == QEvent::KeyPress))
    refreshPortCombo();
  // The base class does not consume the event, so the combo box then handles the press with the
  // new list already in place.
  return QWidget::eventFilter(watched, event);
}
