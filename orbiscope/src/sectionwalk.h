// Sections of a form by object-name prefix: the walk shows or enables every widget below
// a root (the root included) whose object name begins with the prefix, case-sensitively,
// and descends into every child widget whatever its name.
#pragma once

#include <QString>

class QWidget;

enum class SectionNames {
  NamedOnly,  // a widget without an object name never matches
  All,        // the empty prefix matches unnamed widgets too
};

void showSectionWalk(QWidget* root, const QString& prefix, bool show, SectionNames names);
void enableSectionWalk(QWidget* root, const QString& prefix, bool enable, SectionNames names);
