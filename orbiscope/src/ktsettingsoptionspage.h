// The base of every page of the device settings dialog: the page's device, its change
// mark, a lockable read-only mode, sections by object-name prefix, number fields, the
// apply sequence (write, reinitialise, re-read) and the exchange of the
// device-specification record with the device.
#pragma once

#include <QStringList>

#include <array>
#include <memory>

#include "abstractoptionspage.h"

class BrioDevice;
class QFrame;
class QGridLayout;
class QLineEdit;
class SpexManager;
namespace zorvek {
class Vector;
}

class KtSettingsOptionsPage : public AbstractOptionsPage {
  Q_OBJECT

 public:
  KtSettingsOptionsPage(BrioDevice& device, QWidget* parent = nullptr);
  ~KtSettingsOptionsPage() override;

  BrioDevice& device() const { return m_device; }
  bool haveChanges() const { return m_haveChanges; }
  bool isReadOnly() const { return m_readOnly; }
  // The record of the last successful read; null before it.
  SpexManager* spex() const { return m_spex.get(); }

  static void showSection(QWidget* root, const QString& prefix, bool show);
  static void enableSection(QWidget* root, const QString& prefix, bool enable);

  static void setWidgetText(QWidget* widget, double value, char format, int precision);
  static void setWidgetText(QWidget* widget, unsigned short value, int base);
  // The typed number of a line edit the user modified; current otherwise. Text that is
  // not a number reads 0: pages check unparsableFields first.
  static double widgetText(QWidget* widget, double current);
  // A 3-vector into three fields (elements past its end as 0), and back: the typed number
  // of each edited field, the current element otherwise.
  static void setVectorText(const std::array<QLineEdit*, 3>& fields, const zorvek::Vector& v, char format = 'g',
                            int precision = 6);
  static zorvek::Vector vectorText(const std::array<QLineEdit*, 3>& fields, const zorvek::Vector& current);
  // A horizontal sunken line.
  static QFrame* separatorLine(QWidget* parent, const QString& objectName = QString());
  // The object names of the modified line edits below root whose text does not read as
  // a number (C locale).
  static QStringList unparsableFields(QWidget* root);

 public slots:
  void apply() override;
  void loadSettings();
  void setHaveChanges(bool have = true);
  virtual void setReadOnly(bool readOnly = true);
  void showSection(QString prefix, bool doShow = true);
  void hideSection(QString prefix, bool doHide = true);
  void enableSection(QString prefix, bool doEnable = true);
  void disableSection(QString prefix, bool doDisable = true);

 signals:
  void configurationChanged();
  void configurationSaved();

 protected:
  virtual void doApply() = 0;
  virtual void doUpdateFromDevice() = 0;
  virtual void doReinitializeDevice();

  void connectChangedSignals(QObject* parent);
  // Writes the held record back in acknowledged blocks; false (with a warning) when it
  // could not be written completely.
  bool storeSpex();
  // Warns about the modified fields of the page that do not read as numbers; true when
  // there are none.
  bool checkNumberFields(const QString& title);
  // Warns about the named fields that do not read and refuses the running apply; true
  // when the list is empty.
  bool refuseUnreadable(const QString& title, const QStringList& fields);
  // The look of the record pages: opaque black text in every colour group, so disabled
  // fields stay readable, and the page's grid "gridLayout" (spacing 6, margins 11).
  QGridLayout* setUpRecordForm(const QString& objectName);
  // A frameless line edit of the page with that object name.
  QLineEdit* recordField(const QString& objectName);

  bool m_readOnlyLocked = false;

 private slots:
  void markChanged() { setHaveChanges(true); }

 private:
  void connectChildren(QObject* parent);

  std::unique_ptr<SpexManager> m_spex;
  // The number check refused the running apply: it neither reinitialises nor re-reads,
  // so the typed text and the change mark stay.
  bool m_applyRefused = false;
  bool m_haveChanges = false;
  bool m_readOnly = false;
  BrioDevice& m_device;
};
