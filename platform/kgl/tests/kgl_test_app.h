// A QApplication for the whole test program.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>

// Kept until the process ends: the offscreen platform of Qt 5.15 does not free its
// screen when the application is destroyed, while memory still reachable from a
// global is no leak.
inline QApplication* g_kglApp = nullptr;

class KglTestApp : public ::testing::Environment {
 public:
  void SetUp() override {
    static int argc = 1;
    static char name[] = "kgl_test";
    static char* argv[] = {name, nullptr};
    if (!g_kglApp) g_kglApp = new QApplication(argc, argv);
  }
};

static ::testing::Environment* const g_kglTestEnv = ::testing::AddGlobalTestEnvironment(new KglTestApp);
