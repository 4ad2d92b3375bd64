/* The grade of one mapping run. */
#pragma once

#include <stdint.h>

typedef int32_t ZvOrvResultValue;

enum {
  ZvOrvResultFailed = 0,     /* not valid, or a step raised an exception */
  ZvOrvResultBad = 1,        /* valid; determinant or diagonal share of D not acceptable */
  ZvOrvResultAcceptable = 2, /* D acceptable; corrected lengths not close enough to 1 */
  ZvOrvResultGood = 3,
  ZvOrvResultProcessing = 4  /* the run has started and not finished */
};
