/*
 * Passes a filter change to the window; without one, does nothing.
 */
#include "orbifilteroptionscallback.h"

#include "orbiscope.h"

void OrbiFilterOptionsCallback::filterOptionsChanged() {
  if (m_window) m_window->reloadFilterProfiles();
}
