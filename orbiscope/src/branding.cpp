/*
 * Supplies the texts, links and pictures of the Zorvek brand, with the program's own name and icon
 * as defaults in the base class. Branding::instance() registers the embedded resources before it
 * returns an object, because the paths starting with ":/" resolve only after that.
 */
#include "branding.h"

#include <QApplication>

AbstractBranding::~AbstractBranding() = default;

QString AbstractBranding::applicationName() const { return QStringLiteral("Orbiscope"); }

QIcon AbstractBranding::applicationIcon() const {
  return QIcon(QStringLiteral(":/orbiscope/Resources/misc/orbiscope.ico"));
}

QString ZorvekBranding::organizationName() const { return QStringLiteral("Zorvek"); }

QString ZorvekBranding::organizationDomain() const { return QStringLiteral("zorvek.com"); }

QPixmap ZorvekBranding::bigLogo() const {
  return QPixmap(QStringLiteral(":/orbiscope/Resources/misc/zorveklogo.png"));
}

QString ZorvekBranding::eulaFileName() const { return QStringLiteral(":/orbiscope/Resources/eula.html"); }

QString ZorvekBranding::trademarksText() const {
  // The context and the last argument are part of the key for the translation, so changing either
  // one, or the text, falls back to the untranslated sentence.
  return QApplication::translate("QApplication", "Zorvek and KT are trademarks of Zorvek.", "trademarking");
}

QString ZorvekBranding::onlineShop() const { return QStringLiteral("https://shop.zorvek.com/"); }

QString ZorvekBranding::supportPortal() const { return QStringLiteral("https://support.zorvek.com/"); }

QStringList ZorvekBranding::threeDViewTextureList() const {
  return {QStringLiteral(":/orbiscope/Resources/3dview/+X.bmp"), QStringLiteral(":/orbiscope/Resources/3dview/-X.bmp"),
          QStringLiteral(":/orbiscope/Resources/3dview/+Y.bmp"), QStringLiteral(":/orbiscope/Resources/3dview/-Y.bmp"),
          QStringLiteral(":/orbiscope/Resources/3dview/+Z.bmp"), QStringLiteral(":/orbiscope/Resources/3dview/-Z.bmp")};
}

QString ZorvekBranding::documentation() const { return QStringLiteral("https://www.zorvek.com/documentation/kta/"); }

QString ZorvekBranding::contactSupport() const {
  return QStringLiteral("https://support.zorvek.com/requests/new");
}

// The resources live in a static library; naming them keeps them linked in.
static void initResources() { Q_INIT_RESOURCE(orbiscope); }

AbstractBranding* Branding::instance() {
  // The static runs the registration once, at the first call. It goes through a file-level helper
  // because Q_INIT_RESOURCE declares a function where it is used, which must not happen inside a
  // namespace.
  static const bool initialised = (initResources(), true);
  (void)initialised;
  return new ZorvekBranding;
}
