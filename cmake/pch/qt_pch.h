// Headers precompiled once per tree for the test executables that use Qt: those of
// gtest_pch.h and the Qt Core classes nearly every such test uses. Kept small: a header
// with the Gui and Widgets classes cost more to load than it saved where a test uses few
// of them. QtTest is left out: what it declares depends on the libraries a test links.
#include "gtest_pch.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QObject>
#include <QString>
#include <QStringList>
