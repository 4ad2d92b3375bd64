// Replaces the filter profiles stored in a device's onboard slots by profiles the host
// knows for it. Edits stay in a copy until Ok, which writes the sorted copy slot by slot.
#pragma once

#include <QDialog>
#include <QMessageBox>

#include <vector>

#include "briocallback.h"

class BrioDevice;
class QDialogButtonBox;
class QLabel;
class QListWidget;
class QPushButton;

class FilterProfileManagerDialog : public QDialog {
  Q_OBJECT

 public:
  FilterProfileManagerDialog(BrioDevice& device, QWidget* parent = nullptr, Qt::WindowFlags flags = Qt::WindowFlags());
  ~FilterProfileManagerDialog() override;

  static QString createProfileLabel(const ZvFilterProfile& profile);
  static bool compareZvFilterProfile(const ZvFilterProfile& a, const ZvFilterProfile& b);
  // The slot order of the replacement calls from the device's list to the edited one:
  // no call puts a type into a slot while another slot still holds it; positions caught
  // in a cycle follow in ascending order.
  static std::vector<size_t> replacementOrder(const std::vector<ZvFilterProfile>& device,
                                              const std::vector<ZvFilterProfile>& edited);

  const std::vector<ZvFilterProfile>& editedProfiles() const { return m_onboard; }

 signals:
  void profilesChanged();
  void filterOptionsShortcutTriggered();

 public slots:
  void listSelectionChanged();
  void replaceButtonPressed();
  void handleButtonBoxAccepted();
  void handleButtonPreferencesShortcut();

 protected:
  virtual bool allowReplacement(const ZvFilterProfile& candidate, unsigned int candidateIndex,
                                const ZvFilterProfile& target, unsigned int targetIndex) const;

 private:
  void setupLists();
  void showFilterProfileFileLocation();
  void message(QMessageBox::Icon icon, const QString& title, const QString& text);

  BrioDevice& m_device;
  std::vector<ZvFilterProfile> m_available;
  std::vector<ZvFilterProfile> m_onboard;
  QListWidget* m_availableList;
  QListWidget* m_onboardList;
  QPushButton* m_replaceButton;
  QPushButton* m_preferencesButton;
  QLabel* m_fileLabel;
  QDialogButtonBox* m_buttons;
};
