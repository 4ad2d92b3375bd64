/*
 * Maps numeric result codes to short English texts through one switch.
 */
#include "zvtypes/zvresult.h"

// The returned pointer is a string literal: it is never null, stays valid for the whole run and
// must not be freed or written to. The cases are bare numbers, so a code renumbered in the
// enumeration has to be renumbered here too.
const char* ZvResultValue_toString(ZvResultValue code) {
  switch (code) {
    case 0: return "Success";
    case 41: return "Insufficient data";
    case 256: return "Error";
    case 257: return "Port could not be opened";
    case 258: return "Time-out";
    case 259: return "Device destroyed";
    case 262: return "Not found or could not be opened";
    case 263: return "Device did not answer the request";
    case 269: return "Already bound to an open file";
    case 270: return "File is empty";
    case 271: return "File could not be opened or created";
    case 272: return "Not enough data in the log file";
    case 274: return "Unknown device";
    case 278: return "File contents could not be read";
    case 287: return "Binary tree not bound to a file";
    case 293: return "Measurement could not be started";
    case 303: return "No matching device in the file";
    case 305: return "Measurement mode not reached";
    case 314: return "Configuration mode not reached";
    case 318: return "Restoring communication failed";
    case 319: return "Restoring communication stopped";
    case 320: return "Not a log file";
    case 321: return "Log file version not supported";
    case 322: return "Device refused the setting";
    case 323: return "Not in configuration mode";
    case 324: return "Port in use";
    case 325: return "No filter library for this profile";
    case 326: return "Load aborted";
    // Gaps in the numbering, such as 260 or 273, end up here, so the text alone does not tell
    // which code it was.
    default: return "Unknown result code";
  }
}
