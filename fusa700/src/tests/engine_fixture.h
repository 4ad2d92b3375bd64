// A derived 700 parameter set for the engine tests: the MKIV700 product set, a vehicle
// profile with the satellite and acceleration updates, and the noise of the simulated
// X-series increments.
#pragma once

#include "fusa700filter.h"
#include "fusa700fixedparams.h"
#include "fusa700params.h"
#include "fusa700scenarioparams.h"
#include "fusauserparams.h"
#include "hardwareparams.h"

namespace enginefixture {

// Holds the separate inputs of the parameter derivation. They stay public so that a test can
// change one, such as a gate in fixed or a scenario flag, and then call derive. The members that
// the constructor leaves alone keep their types' defaults.
struct EngineInputs {
  zorvek::Fusa700ScenarioParams scenario;
  KtMk4_700HardwareParams hw;
  FusaUserParams user;
  zorvek::MKIV700FixedParams fixed;
  zorvek::Fusa700FilterSteps steps;

  explicit EngineInputs(double rate = 100.0) {
    using S = zorvek::Fusa700ScenarioParams;
    zorvek::Fusa700ScenarioParams& s = scenario;
    s.accDivMon_tauDecay = 0.5, s.accDivMon_threshold = 2.0, s.accDivMon_time = 1.0;
    s.accDivMon_time_above_threshold = 0.1, s.f_acc_boost = 10.0;
    s.c_baroadaptation = 0.999, s.f_acc_clip = 10.0, s.f_gyr_clip = 10.0;
    s.f_magvar = 1.0, s.cZruSamplesThreshold = 10.0, s.f_cZruNoise = 1.0;
    s.f_mag_temporal_min = 1.0, s.f_mag_temporal_max = 10.0;
    // Times are in milliseconds. The vehicle-motion test relies on the 20000: its update still
    // applies at 19999 and no longer at 20000.
    s.gnssCoastingTime = 20000, s.gnssOutageThreshold = 1000, s.gnssLocalConstant = 2000.0;
    s.gnssPositionAccuracyThreshold = 20.0;
    s.sd_holonomic = 0.1, s.sd_v_accLowPass = 0.5, s.sd_w_mag_spat = 1e-4, s.sd_w_mag = 1e-4;
    s.stab_sd_v_mag = 0.02, s.p_mag_spat = 1.0, s.dp_boost = 0.0;
    s.tau_acc = 0.5, s.tau_magavg = 10.0, s.tau_magvar = 10.0, s.tau_vel = 1.0, s.tau_mag_max = 1.0;
    // The vehicle-motion test places its speeds around this 1.0 threshold, with 0.5 and 0.8 below
    // and 3.0 above, so changing it means changing that table too.
    s.velocity_holonomic = 1.0, s.velocity_zero_rotation = 0.1;
    s.initialConditions.sd_init_acc = 1.0, s.initialConditions.sd_init_accBias = 0.05;
    s.initialConditions.sd_init_mag = 0.2, s.initialConditions.sd_init_gyrBias = 0.01;
    s.initialConditions.sd_init_magVar = 0.01, s.initialConditions.sd_init_pos = 10.0;
    s.initialConditions.sd_init_vel = 2.0;
    // The third axis starts ten times less certain than the other two.
    s.initialConditions.sd_init_orient = zorvek::Vector3(0.1, 0.1, 1.0);
    // The barometer flag is not set here; the barometer test sets it and derives again.
    s.setFlag(S::GnssUpdate, true);
    s.setFlag(S::DoAccUpdate, true);
    hw.ndAcc = zorvek::Vector3(0.0006, 0.0006, 0.0008);
    hw.ndGyr = zorvek::Vector3(0.007, 0.007, 0.007);
    hw.biasCoeffGyr = zorvek::Vector3(0.005, 0.005, 0.005);
    hw.biasTauGyr = zorvek::Vector3(100, 100, 100);
    hw.biasCoeffAcc = zorvek::Vector3(1e-3, 1e-3, 1e-3);
    hw.biasTauAcc[0] = 100.0;
    hw.sdMag = zorvek::Vector3(0.005, 0.005, 0.005);
    hw.sdBarometer = 2.0;
    hw.clipAcc = 160, hw.clipGyr = 2000;
    // The default of 100 fits the simulated samples of the aiding tests, which are 10 ms apart and
    // carry 0.01 s of gravity each.
    user.sampleRate = rate;
    user.storedLatLongAlt = zorvek::Vector3(52.2215, 6.8937, 45.0);
    user.storedYear = 2019, user.storedMonth = 6, user.storedDay = 1;
    user.n_s = zorvek::Vector3(1.0, 0.0, 0.0);
    steps.defaultFlow = true;
  }

  // Returns a fresh parameter set by value. Later changes to the inputs do not reach a set already
  // derived, so derive has to be called again after them.
  zorvek::Fusa700Params derive() const {
    zorvek::Fusa700Params p;
    p.initialize(scenario, hw, user, fixed, steps);
    return p;
  }
};

}  // namespace enginefixture
