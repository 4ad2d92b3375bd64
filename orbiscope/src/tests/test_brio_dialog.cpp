// The dialog bound to one device: delete-on-close, its device, and the call when the
// device closes.
#include <gtest/gtest.h>

#include <QApplication>
#include <QPointer>

#include <cstdlib>

#include "brio_test_helpers.h"
#include "deviceobserverdialog.h"

namespace {

// Closes itself from the device-closed hook. With WA_DeleteOnClose set, that close() also
// schedules the dialog's deletion.
class ProbeDialog : public BrioDeviceObserverDialog {
 public:
  using BrioDeviceObserverDialog::BrioDeviceObserverDialog;
  int closedCalls = 0;

 protected:
  void onDeviceClosed(const ZvDeviceId&) override {
    ++closedCalls;
    close();
  }
};

class BrioDialogTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The final 0 keeps a value already in the environment. Both variables are set before
    // QApplication is built, because Qt picks its platform plugin in that constructor.
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    setenv("ZORVEK_SIM", "default", 0);
    // QApplication keeps references to argc and argv, so they must live as long as it does.
    static int argc = 1;
    static char name[] = "brio_dialog_test";
    static char* argv[] = {name, nullptr};
    static QApplication app(argc, argv);
  }
  void SetUp() override {
    ZvSimulator_reset();
    ZvSimWorld w;
    ZvSimulator_defaultWorld(&w);
    ASSERT_EQ(ZvSimulator_configure(&w), ZV_RESULT_OK);
    control = std::make_unique<BrioControl>();
    const ZvPortInfo p = briotestPort("sim:0");
    ASSERT_TRUE(ZvControl_openPort_1(control->zvControl(), &p, 0, 0));
  }
  void TearDown() override {
    control.reset();
    ZvSimulator_reset();
  }
  std::unique_ptr<BrioControl> control;
};

TEST_F(BrioDialogTest, ClosesAndDeletesItselfWhenItsDeviceCloses) {
  const ZvDeviceId id = briotestId(kSim0);
  BrioDevice* held = control->requestDevice(id);
  auto* dialog = new ProbeDialog(*control, *held);
  // Turns null when the dialog is destroyed, so the wait below never touches a deleted object.
  QPointer<ProbeDialog> watch(dialog);
  EXPECT_TRUE(dialog->testAttribute(Qt::WA_DeleteOnClose));
  EXPECT_EQ(&dialog->device(), held);
  EXPECT_TRUE(dialog->isDeviceValid());
  // One request is the explicit one above, the other is held by the dialog.
  EXPECT_EQ(control->requestCount(id), 2);
  ZvDeviceId destroyedId = ZvDeviceId_make(0);
  QObject::connect(dialog, &BrioDeviceObserverDialog::observerDestroyed,
                   [&](const ZvDeviceId& i, BrioDeviceObserverDialog*) { destroyedId = i; });
  dialog->show();
  control->closePort(id);
  // Deletion on close goes through deleteLater, so the event loop has to run before the pointer
  // clears.
  ASSERT_TRUE(briotestWait([&] { return watch.isNull(); }));
  EXPECT_TRUE(destroyedId == id);
  // The dialog's own request went with it; this gives back the remaining one, so the count falls
  // from 1 to 0.
  control->releaseDevice(*held);
  EXPECT_EQ(control->requestCount(id), 0);
}

}  // namespace
