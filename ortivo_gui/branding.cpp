/*
 * Supplies the program's names, images, texts and web addresses as fixed values behind one
 * interface. Images and the licence file are named by paths into the Qt resources, so they must be
 * compiled in under exactly these names.
 */
#include "branding.h"

#include <QCoreApplication>

AbstractBranding::~AbstractBranding() = default;

QString ZorvekBranding::organizationName() const { return QStringLiteral("Zorvek"); }
QString ZorvekBranding::organizationDomain() const { return QStringLiteral("zorvek.com"); }
QString ZorvekBranding::applicationName() const { return QStringLiteral("Ortivo"); }
QIcon ZorvekBranding::applicationIcon() const { return QIcon(QStringLiteral(":/ortivo_gui/Resources/ortivo_gui.ico")); }
QPixmap ZorvekBranding::smallLogo() const { return QPixmap(QStringLiteral(":/ortivo_gui/Resources/LogoZorvek.png")); }
QPixmap ZorvekBranding::bigLogo() const { return QPixmap(QStringLiteral(":/ortivo_gui/Resources/zorveklogo.png")); }
QString ZorvekBranding::eulaFileName() const { return QStringLiteral(":/ortivo_gui/Resources/eula.html"); }
QString ZorvekBranding::trademarksText() const {
  // The class is no QObject and has no tr() of its own, so the context is given by hand;
  // translations are looked up under exactly this name.
  return QCoreApplication::translate("ZorvekBranding", "Zorvek and the Zorvek logo are trademarks of Zorvek.");
}
QString ZorvekBranding::onlineShop() const { return QStringLiteral("https://shop.zorvek.com/"); }
QString ZorvekBranding::documentation() const { return QStringLiteral("https://www.zorvek.com/manuals/ortivo/"); }

AbstractBranding* Branding::instance() { return new ZorvekBranding; }
