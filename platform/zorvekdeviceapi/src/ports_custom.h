// Custom channels: ports whose bytes the client carries. Writes become
// onTransmissionRequest(channel, bytes) to the control's handlers; the client hands what
// it received back with ZvControl_transmissionReceived.
#pragma once

namespace zvapi {

class Control;

// Probe time-out of a custom channel, in ms (ours: the client's round trip is slower
// than a serial line's).
constexpr int kCustomProbeTimeoutMs = 500;

// Forgets the control's channels (its ports close with the control).
void closeCustomChannels(const Control* control);

}  // namespace zvapi
