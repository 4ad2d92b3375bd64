// Shared pieces of the data view tests: a simulated world with some ports open, an MDI
// area and a view manager that allows every type.
#pragma once

#include <QMdiArea>
#include <QSettings>

#include <memory>
#include <vector>

#include "brio_test_helpers.h"
#include "plotsettings.h"
#include "viewmanager.h"

// Delivers the posted events of the manager and the deletions of closed windows.
inline void viewsDrain() {
  for (int i = 0; i < 5; ++i) {
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
}

class ViewFixture : public BrioFixture {
 protected:
  void SetUp() override {
    QSettings().clear();
    PlotSettings::invalidate();
    BrioFixture::SetUp();
    for (const char* port : ports()) ASSERT_TRUE(open(port)) << port;
    mdi = std::make_unique<QMdiArea>();
    mdi->resize(1200, 900);
    makeManager();
  }
  void TearDown() override {
    manager.reset();
    mdi.reset();
    BrioFixture::TearDown();
  }
  virtual std::vector<const char*> ports() const { return {"sim:0", "sim:1", "sim:2"}; }
  // A new manager (the old one closes its views) in which every type is allowed.
  void makeManager() {
    manager.reset();
    manager = std::make_unique<ViewManager>(*control, mdi.get());
    for (int t = 0; t < kViewTypeCount; ++t) manager->allowView(ViewType(t));
    setUpManager(*manager);
  }
  virtual void setUpManager(ViewManager&) {}

  std::unique_ptr<QMdiArea> mdi;
  std::unique_ptr<ViewManager> manager;
};
