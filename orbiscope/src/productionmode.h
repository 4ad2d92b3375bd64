// The process-wide production-mode switch: off for the whole run of the program. When on,
// the settings dialog adds the production pages and leaves the record pages editable.
#pragma once

extern bool g_productionMode;
