// The tool bar's choice of one port and a baud rate for a scan of a single port. The port
// list is read again whenever the user presses on it.
#pragma once

#include <QWidget>

class QComboBox;

class ConnectionWidget : public QWidget {
  Q_OBJECT

 public:
  explicit ConnectionWidget(QWidget* parent = nullptr);

  // The selected port's name; empty without ports.
  QString portName() const;
  // The selected baud-rate code (0: detected by the interface).
  int baudrate() const;
  // Selects the port of that name; false (selection kept) when it is not listed.
  bool setSelectedPortName(const QString& name);

 public slots:
  void refreshPortCombo();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QComboBox* m_portCombo;
  QComboBox* m_baudCombo;
};
