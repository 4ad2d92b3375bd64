// The about dialog: build information, components, licensed components and the
// licence agreement.
#pragma once

#include <QDialog>
#include <QPixmap>

#include "uiaids_global.h"

namespace Ui {
class AboutBox;
}

class UIAIDS_EXPORT AboutBox : public QDialog {
  Q_OBJECT

 public:
  explicit AboutBox(QWidget* parent = nullptr, Qt::WindowFlags flags = Qt::WindowFlags());
  ~AboutBox() override;

  void setLogo(const QPixmap& logo);
  // The date is read with dateFormat and shown as yyyy-MM-dd; text that does not
  // match the format is shown as given.
  void setBuildInfo(const QString& build, const QString& revision, const QString& date,
                    const QString& dateFormat, bool beta);
  // The licence agreement, HTML or plain text.
  void setEula(const QString& text);
  void addTrademarkLine(const QString& line);
  void addComponent(const QString& name, const QString& version);
  // The name and the licence link may be HTML links.
  void addLicencedComponent(const QString& name, const QString& version, const QString& licence,
                            const QString& link);
  void showCheckForUpdatesButton(bool show);

 signals:
  void checkForUpdates();

 private:
  Ui::AboutBox* m_ui;
  QStringList m_trademarkLines;
};
