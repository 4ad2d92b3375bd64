// Orientation resets of a filter object: the heading and inclination parts of an
// orientation and the reset table applied to the heading and object alignments.
#pragma once

#include "zvtypes/zvenums.h"
#include "zvtypes/zvmatrix.h"

namespace zorvek {
namespace filterframe {

// Splits q into a rotation about the vertical (heading) and the rest (inclination):
// heading ⊗ q ⊗ inclination is the identity. The heading is taken from the x axis, or
// from the y axis when the x axis is within about 18° of the vertical.
void computeOrientations(const ZvQuaternion& q, ZvQuaternion& heading, ZvQuaternion& inclination);

// The alignments an output orientation is framed by: heading ⊗ q ⊗ object.
struct Alignments {
  ZvQuaternion heading{1, 0, 0, 0};
  ZvQuaternion object{1, 0, 0, 0};
};

// What a reset method does with the alignments.
enum class ResetAction { None, Store, Applied };

// Applies the reset method (1 heading, 3 inclination, 4 both, 5/6/7 their defaults)
// from q to the alignments; returns Store for method 0 (the caller writes the
// alignments into its record) and None for 2 and any other value.
ResetAction applyOrientationReset(const ZvQuaternion& q, ZvResetMethod method, Alignments& a);

// heading ⊗ q ⊗ object.
ZvQuaternion alignedOrientation(const ZvQuaternion& q, const Alignments& a);

// The unit form of a record's alignment; false (and the identity) for a zero or
// non-finite quaternion.
bool usableAlignment(const ZvQuaternion& in, ZvQuaternion& out);

}  // namespace filterframe
}  // namespace zorvek
