// The base of every options page. It has no data members of its own.
#pragma once

#include <QFrame>
#include <QString>

#include "addinbase_global.h"

class ADDINBASE_EXPORT AbstractOptionsPage : public QFrame {
  Q_OBJECT

 public:
  explicit AbstractOptionsPage(QWidget* parent = nullptr);
  ~AbstractOptionsPage() override;

  virtual QString name() const = 0;
  virtual QString trName() const = 0;
  virtual QString category() const = 0;
  virtual QString trCategory() const = 0;

 public slots:
  // Fills the controls from the stored settings.
  virtual void refreshUi();
  // Stores the controls.
  virtual void apply();

 signals:
  // A control of the page changed.
  void itemChanged();
};
