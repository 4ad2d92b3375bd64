// Headers precompiled once per tree for the test executables that use Qt: those of
// gtest_pch.h and the Qt Core, Gui and Widgets classes the tests use most. QtTest is
// left out: what it declares depends on the libraries a test links.
#include "gtest_pch.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSettings>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QVariant>
#include <QVector>

#include <QApplication>
#include <QImage>
#include <QWidget>
