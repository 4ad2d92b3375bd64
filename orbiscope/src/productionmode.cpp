/*
 * Defines the one shared flag, which starts as false.
 */
#include "productionmode.h"

bool g_productionMode = false;
