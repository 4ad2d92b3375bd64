// The names, links, logos and pictures by which the program presents itself.
#pragma once

#include <QIcon>
#include <QPixmap>
#include <QString>
#include <QStringList>

// A new brand must define the pure functions before it can be instantiated; the application name
// and icon have defaults it may keep.
class AbstractBranding {
 public:
  // Virtual because Branding::instance() hands out a base pointer that the caller deletes.
  virtual ~AbstractBranding();
  virtual QString organizationName() const = 0;
  virtual QString organizationDomain() const = 0;
  virtual QString applicationName() const;
  virtual QIcon applicationIcon() const;
  virtual QPixmap bigLogo() const = 0;
  // A resource path, not the text itself.
  virtual QString eulaFileName() const = 0;
  virtual QString trademarksText() const = 0;
  virtual QString onlineShop() const = 0;
  virtual QString supportPortal() const = 0;
  // Resource paths, two for each axis in the order X, Y, Z, plus before minus.
  virtual QStringList threeDViewTextureList() const = 0;
  virtual QString documentation() const = 0;
  virtual QString contactSupport() const = 0;
};

// Overrides just the pure functions, so name and icon come from the base.
class ZorvekBranding : public AbstractBranding {
 public:
  QString organizationName() const override;
  QString organizationDomain() const override;
  QPixmap bigLogo() const override;
  QString eulaFileName() const override;
  QString trademarksText() const override;
  QString onlineShop() const override;
  QString supportPortal() const override;
  QStringList threeDViewTextureList() const override;
  QString documentation() const override;
  QString contactSupport() const override;
};

namespace Branding {
// A new branding; the caller owns it.
AbstractBranding* instance();
}  // namespace Branding
