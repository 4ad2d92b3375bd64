/*
 * Builds a message pane around a table and keeps its display choices in the settings from one run
 * to the next. The constructor loads the stored choices into the table, creates the check boxes
 * from the table's state and only then connects the two in both directions. The table holds the
 * current values throughout, and the destructor writes them back under the same keys.
 */
#include "zvmessageviewerwidget.h"

#include "zvmessagetablewidget.h"

#include <QCheckBox>
#include <QSettings>

// These suffixes are part of the stored settings keys; changing one makes panes forget the choice
// saved under the old key.
QString const ZvMessageViewerWidget::kHumanReadableMidSuffix = QStringLiteral("_humanReadableMid");
QString const ZvMessageViewerWidget::kHumanReadableDataSuffix = QStringLiteral("_humanReadableData");
QString const ZvMessageViewerWidget::kShowDateSuffix = QStringLiteral("_showDate");

namespace {

QCheckBox* checkBox(QString const& text, char const* name, char const* toolTip, bool on, QWidget* parent) {
  auto* box = new QCheckBox(text, parent);
  box->setObjectName(QLatin1String(name));
  box->setToolTip(QLatin1String(toolTip));
  box->setChecked(on);
  return box;
}

}  // namespace

ZvMessageViewerWidget::ZvMessageViewerWidget(QString const& title, ZvMessagesStructure const& definitions,
                                             QWidget* parent)
    : TerminalViewerWidget(title, false, parent), m_table(new ZvMessageTableWidget(definitions, this)) {
  {
    QSettings settings;
    // With nothing stored yet, id and data are shown decoded and the date is left out.
    bool const mid = settings.value(settingsKey(kHumanReadableMidSuffix), true).toBool();
    bool const data = settings.value(settingsKey(kHumanReadableDataSuffix), true).toBool();
    bool const date = settings.value(settingsKey(kShowDateSuffix), false).toBool();
    // Must come before the check boxes are made, as they take their first state from the table.
    m_table->setMaxNumberOfRows(storedMaxNumberOfRows());
    m_table->setHumanReadableMid(mid);
    m_table->setHumanReadableData(data);
    m_table->setShowDate(date);
  }
  m_humanReadableMidCheckBox =
      checkBox(tr("Parse MID"), "humanReadableMidCheckBox",
               "Parse the Message Identifier(MID) to display a Human Readable MID Field", m_table->humanReadableMid(),
               this);
  m_humanReadableDataCheckBox =
      checkBox(tr("Parse Data"), "humanReadableDataCheckBox",
               "Parse the Data Field to display a Human Readable Data Field", m_table->humanReadableData(), this);
  m_showDateCheckBox = checkBox(tr("Show Date"), "showDateCheckBox", "Show the date as well as the time",
                                m_table->showDate(), this);
  buildStatusBar(m_table, {m_humanReadableMidCheckBox, m_humanReadableDataCheckBox, m_showDateCheckBox});

  // Box and table drive each other. A switch changed in the context menu checks the box, whose
  // toggled calls the table's setter; the model finds the value already set, so that call only
  // fits the columns again and the exchange stops.
  connect(m_humanReadableMidCheckBox, &QCheckBox::toggled, m_table, &ZvMessageTableWidget::setHumanReadableMid);
  connect(m_humanReadableDataCheckBox, &QCheckBox::toggled, m_table, &ZvMessageTableWidget::setHumanReadableData);
  connect(m_showDateCheckBox, &QCheckBox::toggled, m_table, &ZvMessageTableWidget::setShowDate);
  connect(m_table, &ZvMessageTableWidget::humanReadableMidUpdate, m_humanReadableMidCheckBox, &QCheckBox::setChecked);
  connect(m_table, &ZvMessageTableWidget::humanReadableDataUpdate, m_humanReadableDataCheckBox,
          &QCheckBox::setChecked);
  connect(m_table, &ZvMessageTableWidget::showDateUpdate, m_showDateCheckBox, &QCheckBox::setChecked);
}

ZvMessageViewerWidget::~ZvMessageViewerWidget() {
  // The table is a child widget and is deleted later, by the QWidget destructor, so its state can
  // still be read here.
  storeMaxNumberOfRows();
  QSettings settings;
  settings.setValue(settingsKey(kHumanReadableMidSuffix), m_table->humanReadableMid());
  settings.setValue(settingsKey(kHumanReadableDataSuffix), m_table->humanReadableData());
  settings.setValue(settingsKey(kShowDateSuffix), m_table->showDate());
}
