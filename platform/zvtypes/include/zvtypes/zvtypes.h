// The basic-types layer: everything at once.
#pragma once

#include "zvtypes/zvarray.h"
#include "zvtypes/zvbase.h"
#include "zvtypes/zvdatapacket.h"
#include "zvtypes/zvdeviceid.h"
#include "zvtypes/zvenums.h"
#include "zvtypes/zvexception.h"
#include "zvtypes/zvfile.h"
#include "zvtypes/zvmatrix.h"
#include "zvtypes/zvmessage.h"
#include "zvtypes/zvrecords.h"
#include "zvtypes/zvresult.h"
#include "zvtypes/zvrotation.h"
#include "zvtypes/zvtime.h"
#include "zvtypes/zvversion.h"
