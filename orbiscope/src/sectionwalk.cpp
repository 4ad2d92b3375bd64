/*
 * Visits a widget tree depth first, parent before children, and makes one show or enable call on
 * each widget that matches; a null root does nothing.
 */
#include "sectionwalk.h"

#include <QWidget>

namespace {

template <typename Apply>
void walk(QWidget* root, const QString& prefix, SectionNames names, const Apply& apply) {
  if (!root) return;
  const QString name = root->objectName();
  if ((names == SectionNames::All || !name.isEmpty()) && name.startsWith(prefix, Qt::CaseSensitive)) apply(root);
  // children() also holds layouts and other plain objects, so the type check is what makes the
  // cast valid.
  for (QObject* child : root->children())
    if (child->isWidgetType()) walk(static_cast<QWidget*>(child), prefix, names, apply);
}

}  // namespace

void showSectionWalk(QWidget* root, const QString& prefix, bool show, SectionNames names) {
  walk(root, prefix, names, [show](QWidget* w) { w->setVisible(show); });
}

void enableSectionWalk(QWidget* root, const QString& prefix, bool enable, SectionNames names) {
  walk(root, prefix, names, [enable](QWidget* w) { w->setEnabled(enable); });
}
