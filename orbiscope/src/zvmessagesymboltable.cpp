/*
 * Keeps values by variable name, plus one ZDIInfo and a last label, until clear() resets them.
 */
#include "zvmessagesymboltable.h"

ZvMessageSymbolTable::ZvMessageSymbolTable() = default;

void ZvMessageSymbolTable::setVariableValue(QString const& name, HexByteString const& value) {
  variables[name] = value;
}

// An unknown name leaves out untouched, so callers must check the result before using it.
bool ZvMessageSymbolTable::getVariableValue(QString const& name, HexByteString& out) const {
  auto const it = variables.find(name);
  if (it == variables.end()) return false;
  out = it->second;
  return true;
}

void ZvMessageSymbolTable::setZDIInfo(ZDIInfo const& info) { zdiInfo = info; }

ZvMessageSymbolTable::ZDIInfo const& ZvMessageSymbolTable::getZDIInfo() const { return zdiInfo; }

void ZvMessageSymbolTable::clear() {
  variables.clear();
  zdiInfo = ZDIInfo();
  lastLabel = QString();
}
