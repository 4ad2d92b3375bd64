// The dialog of an export: exporter, its options page, output folder, and the checked
// output file names that the export worker computes.
#pragma once

#include <QDialog>
#include <QList>
#include <QMap>
#include <QMetaType>
#include <QString>
#include <QVariant>

#include <map>

#include "zvtypes/zvdeviceid.h"

class AbstractExporterFactory;
class AbstractOptionsPage;
class BrioDevice;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QStackedWidget;
class ScenarioWidget;

// The factory of an exporter item, kept as the item's user data.
struct ComboData {
  // Not owned; null in a default-made value, which is also what a failed QVariant conversion
  // yields.
  AbstractExporterFactory* factory = nullptr;
};
Q_DECLARE_METATYPE(ComboData)

class BatchExportDialog : public QDialog {
  Q_OBJECT

 public:
  // One path per device. The comparator's order also decides which name the file name field shows,
  // as that is the map's first entry.
  typedef std::map<ZvDeviceId, QString, ZvDeviceIdTotalOrder> PathMap;

  BatchExportDialog(BrioDevice& device, QWidget* parent = nullptr);
  ~BatchExportDialog() override;

  void setDevice(BrioDevice& device);
  void setSpecifyInputPath(bool specify);
  bool specifyInputPath() const { return m_specifyInputPath; }
  void setSpecifySessionName(bool specify);
  bool specifySessionName() const { return m_specifySessionName; }
  QString inputPath() const;
  QString outputPath() const;
  QString sessionName() const;
  void setSessionName(const QString& name);
  void setExtraInfo(const QString& text);

  // Call this before setSelectedExporter, which can only select items already in the list.
  void setExporterFactories(const QList<AbstractExporterFactory*>& factories);
  void setSelectedExporter(const QString& text);
  QString selectedExporter() const;
  AbstractExporterFactory* exporterFactory() const;
  PathMap getOutputFilepaths();

  // The dialog only stores these values for its callers; an unknown key gives an invalid QVariant.
  QVariant customData(const QString& key) const { return m_customData.value(key); }
  void setCustomData(const QString& key, const QVariant& value) { m_customData.insert(key, value); }
  static QString createPath(const QString& folder, const QString& name);

  // The pages on the stack, in item order.
  QList<AbstractOptionsPage*> stackedPages() const;
  QStackedWidget* pageStack() const { return m_stack; }

  static const QString m_filenameText;
  static const QString m_filenameTextRemark;

 signals:
  // Emitted when the current exporter changes and after an edited option has been applied to its
  // page.
  void selectionChanged();

 public slots:
  void setInputPath(const QString& path);
  void setOutputPath(const QString& path);
  void setOutputFilepaths(const PathMap& paths);
  void accept() override;
  void browseInput();
  void browseOutput();
  void updateExporter(int index);
  void maybeCreatePath(int answer);
  // The argument lets textChanged signals connect directly and is not read; the check works on the
  // stored names and the output field. With no names stored it returns at once and leaves the
  // button as it is.
  void validateFilename(const QString& ignored = QString());
  void pickOptionsForCurrentExporter(const QString& itemText);

 private:
  void populateOptionsPages();
  // Applies every stacked page and saves the plug-in settings, then accepts.
  void applyPagesAndAccept();

  BrioDevice* m_device;
  QPushButton* m_exportButton = nullptr;
  QLineEdit* m_inputPathLineEdit = nullptr;
  QLineEdit* m_outputPathLineEdit = nullptr;
  QLineEdit* m_sessionNameLineEdit = nullptr;
  QLineEdit* m_outputFilenameLineEdit = nullptr;
  QPushButton* m_inputPathPushButton = nullptr;
  QPushButton* m_outputPathPushButton = nullptr;
  QComboBox* m_factoriesComboBox = nullptr;
  QLabel* m_inputPathLabel = nullptr;
  QLabel* m_sessionNameLabel = nullptr;
  QLabel* m_filenameLabel = nullptr;
  QLabel* m_remarkLabel = nullptr;
  ScenarioWidget* m_scenarioWidget = nullptr;
  QStackedWidget* m_stack = nullptr;
  // Both flags start as true to match the rows, which are visible until a setter hides them.
  bool m_specifyInputPath = true;
  bool m_specifySessionName = true;
  QMap<QString, QVariant> m_customData;
  // Holds the paths last passed in or last rebuilt by getOutputFilepaths, so it can lag behind an
  // edited folder.
  PathMap m_outputFilepaths;
  // Names without folder, under the same keys; the checks and the rebuilt paths start from these.
  PathMap m_filenames;
  struct Page {
    AbstractOptionsPage* page;
    AbstractExporterFactory* factory;
  };
  // The non-null pages of the factories, whatever their category, collected once in the
  // constructor.
  QList<Page> m_pages;
  // Includes the empty placeholder pages, so that applying covers the whole stack.
  QList<AbstractOptionsPage*> m_stacked;
};
