// The basic-types layer: everything at once.
#pragma once

#include "zvtypes/zvarray.h"
#include "zvtypes/zvbase.h"
#include "zvtypes/zvexception.h"
#include "zvtypes/zvfile.h"
#include "zvtypes/zvmatrix.h"
#include "zvtypes/zvresult.h"
#include "zvtypes/zvtime.h"
