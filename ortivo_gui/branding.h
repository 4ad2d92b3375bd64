// The mapping program's branding: names, icon, logos, licence file and addresses.
#pragma once

#include <QIcon>
#include <QPixmap>
#include <QString>

class AbstractBranding {
 public:
  // Virtual because instance() hands out the concrete object through this base type, and deleting
  // it through that pointer has to run the derived destructor.
  virtual ~AbstractBranding();
  virtual QString organizationName() const = 0;
  virtual QString organizationDomain() const = 0;
  virtual QString applicationName() const = 0;
  virtual QIcon applicationIcon() const = 0;
  virtual QPixmap smallLogo() const = 0;
  virtual QPixmap bigLogo() const = 0;
  // Yields the name of a file to open, unlike trademarksText, which yields the text itself.
  virtual QString eulaFileName() const = 0;
  virtual QString trademarksText() const = 0;
  virtual QString onlineShop() const = 0;
  virtual QString documentation() const = 0;
};

// Overrides all ten pure virtual methods, which is what allows instance() to create it; a pure
// virtual method added to the base needs an override here too.
class ZorvekBranding : public AbstractBranding {
 public:
  QString organizationName() const override;
  QString organizationDomain() const override;
  QString applicationName() const override;
  QIcon applicationIcon() const override;
  QPixmap smallLogo() const override;
  QPixmap bigLogo() const override;
  QString eulaFileName() const override;
  QString trademarksText() const override;
  QString onlineShop() const override;
  QString documentation() const override;
};

namespace Branding {
// A new branding; the caller owns it.
AbstractBranding* instance();
}  // namespace Branding
