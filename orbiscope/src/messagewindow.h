// The time-stamped log view: one line per added text, newest on top, at most a fixed
// number of lines. Used for the program's messages and for the scan log.
#pragma once

#include <QAbstractTableModel>
#include <QTableView>

#include <cstdint>
#include <map>
#include <memory>

class QAction;
class QMenu;

class MessageWindowModel : public QAbstractTableModel {
  Q_OBJECT

 public:
  explicit MessageWindowModel(QObject* parent = nullptr);

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  int columnCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

  // Adds one line "dd.MM.yyyy - hh:mm:ss.zzz -> text" on top; a full model drops its
  // oldest line. Rows are announced as removed and inserted, so selections stay on
  // their lines.
  bool addMessage(const QString& text);
  void clear();

  uint64_t nrOfMessages() const { return m_nrOfMessages; }
  uint64_t maxNrOfMessages() const { return m_maxNrOfMessages; }
  uint64_t messageCount() const { return m_messageCount; }
  void setMaxNrOfMessages(unsigned long max) { m_maxNrOfMessages = max; }

 private:
  uint64_t m_nrOfMessages = 0;
  uint64_t m_maxNrOfMessages = 1000;
  uint64_t m_messageCount = 0;
  std::map<uint64_t, QString> m_messages;
};

class MessageWindow : public QTableView {
  Q_OBJECT

 public:
  explicit MessageWindow(QWidget* parent = nullptr);

  bool addMessage(const QString& text);
  MessageWindowModel* messageModel() const { return m_model.get(); }

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;

 private slots:
  void clearMessages();
  void copyMessagesToClipboard();

 private:
  std::shared_ptr<MessageWindowModel> m_model;
  QAction* m_clearAction = nullptr;
  QAction* m_copyAction = nullptr;
  QMenu* m_contextMenu = nullptr;
};
