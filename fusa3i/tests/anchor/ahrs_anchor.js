// The accuracy anchor: Madgwick's and Mahony's filters of the npm package "ahrs" on the
// 100 Hz samples that an anchor_samples program wrote, against the simulator's truth,
// beside the library's own orientation of the same packets (3i by default). Gains are
// tuned once per motion (the lowest tilt + heading RMS over a small grid). A report, not
// a gate.
//   node ahrs_anchor.js [--own <label>] <csv>...
'use strict';
const fs = require('fs');
const path = require('path');
const AHRS = require('ahrs');

const FROM = 30.0; // seconds: errors from here on, as the tests take them
const deg = 180 / Math.PI;

function read(file) {
  const lines = fs.readFileSync(file, 'utf8').trim().split('\n');
  const head = lines[0].split(',');
  return lines.slice(1).map((l) => {
    const v = l.split(',').map(Number);
    const r = {};
    head.forEach((h, i) => { r[h] = v[i]; });
    return r;
  });
}

const mul = (a, b) => ({
  w: a.w * b.w - a.x * b.x - a.y * b.y - a.z * b.z,
  x: a.w * b.x + a.x * b.w + a.y * b.z - a.z * b.y,
  y: a.w * b.y - a.x * b.z + a.y * b.w + a.z * b.x,
  z: a.w * b.z + a.x * b.y - a.y * b.x + a.z * b.w,
});
const conj = (q) => ({ w: q.w, x: -q.x, y: -q.y, z: -q.z });
// v turned by q (sensor to earth for a sensor-to-earth q).
function rotate(q, v) {
  const r = mul(mul(q, { w: 0, x: v[0], y: v[1], z: v[2] }), conj(q));
  return [r.x, r.y, r.z];
}
// The earth's up in the sensor frame.
const upInSensor = (q) => rotate(conj(q), [0, 0, 1]);

// Tilt: the angle between the estimated and the true vertical; heading: the twist about
// the vertical of truth ⊗ estimate⁻¹.
function errors(rows, estimate) {
  let t2 = 0, h2 = 0, n = 0;
  rows.forEach((r, i) => {
    if (r.t < FROM) return;
    const e = estimate[i];
    if (!e) return;
    const truth = { w: r.tw, x: r.tx, y: r.ty, z: r.tz };
    const a = upInSensor(truth), b = upInSensor(e);
    const c = [a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]];
    const tilt = Math.atan2(Math.hypot(...c), a[0] * b[0] + a[1] * b[1] + a[2] * b[2]);
    const rel = mul(truth, conj(e));
    let h = 2 * Math.atan2(rel.z, rel.w);
    while (h > Math.PI) h -= 2 * Math.PI;
    while (h < -Math.PI) h += 2 * Math.PI;
    t2 += tilt * tilt; h2 += h * h; ++n;
  });
  return { tilt: Math.sqrt(t2 / Math.max(1, n)) * deg, heading: Math.sqrt(h2 / Math.max(1, n)) * deg, n };
}

// The anchors' earth frame has x along the horizontal field (magnetic north) and z up;
// the turn about up that takes it to East-North-Up comes from the world's field, read
// through the truth over the first 10 s.
function magneticNorthTurn(rows) {
  let e = 0, nn = 0;
  rows.filter((r) => r.t < 10).forEach((r) => {
    const m = rotate({ w: r.tw, x: r.tx, y: r.ty, z: r.tz }, [r.mx, r.my, r.mz]);
    e += m[0]; nn += m[1];
  });
  const psi = Math.atan2(nn, e);
  return { w: Math.cos(psi / 2), x: 0, y: 0, z: Math.sin(psi / 2) };
}

function runAnchor(rows, options, turn) {
  const f = new AHRS(Object.assign({ sampleInterval: 10, doInitialisation: true }, options));
  return rows.map((r) => {
    f.update(r.gx, r.gy, r.gz, r.ax, r.ay, r.az, r.mx, r.my, r.mz, 0.01);
    const q = f.getQuaternion();
    return mul(turn, { w: q.w, x: q.x, y: q.y, z: q.z });
  });
}

function tune(rows, turn, grid) {
  let best = null;
  for (const options of grid) {
    const e = errors(rows, runAnchor(rows, options, turn));
    if (!Number.isFinite(e.tilt + e.heading)) continue;
    if (!best || e.tilt + e.heading < best.e.tilt + best.e.heading) best = { options, e };
  }
  return best;
}

const madgwickGrid = [0.002, 0.005, 0.01, 0.02, 0.05, 0.1, 0.2, 0.5].map((beta) => ({ algorithm: 'Madgwick', beta }));
const mahonyGrid = [];
for (const kp of [0.02, 0.05, 0.1, 0.2, 0.5, 1, 2]) for (const ki of [0, 0.001, 0.01, 0.05]) mahonyGrid.push({ algorithm: 'Mahony', kp, ki });

const fmt = (x) => x.toFixed(3).padStart(8);
let args = process.argv.slice(2), own = '3i';
if (args[0] === '--own') {
  own = args[1];
  args = args.slice(2);
}
const source = own === '3i' ? 'sim:5 at 100 Hz windows' : 'sim:6 at 100 Hz';
console.log(`tilt and heading RMS in degrees from ${FROM} s, ${source} (npm ahrs ${require('ahrs/package.json').version})`);
console.log(`motion   ${own.padStart(4)} tilt ${own.padStart(3)} head  Mw tilt  Mw head  Mh tilt  Mh head  gains`);
for (const file of args) {
  const rows = read(file);
  const own = errors(rows, rows.map((r) => (r.valid ? { w: r.ew, x: r.ex, y: r.ey, z: r.ez } : null)));
  const turn = magneticNorthTurn(rows);
  const mw = tune(rows, turn, madgwickGrid), mh = tune(rows, turn, mahonyGrid);
  const name = path.basename(file, '.csv').replace(/^sim[0-9]_/, '');
  console.log(`${name.padEnd(8)} ${fmt(own.tilt)} ${fmt(own.heading)} ${fmt(mw.e.tilt)} ${fmt(mw.e.heading)} ` +
              `${fmt(mh.e.tilt)} ${fmt(mh.e.heading)}  beta ${mw.options.beta}, kp ${mh.options.kp} ki ${mh.options.ki}`);
}
