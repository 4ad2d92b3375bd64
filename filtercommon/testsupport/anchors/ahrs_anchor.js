// Madgwick's and Mahony's filters of the npm package "ahrs" on the samples of a
// simulator run, for the accuracy reports of the filter libraries.
//
// Samples CSV (one row per packet, header first): t (s), dt (s), gx gy gz (rad/s: the
// rotation vector of the increment over dt), ax ay az (m/s2: the velocity increment over
// dt), mx my mz (the last field sample, held between field samples), mag (1 from the
// first field sample on), decl (declination, degrees east), tw tx ty tz (the truth,
// sensor to ENU; read only when tuning).
//
//   node ahrs_anchor.js run <samples.csv> <out.csv> <beta> <kp> <ki> [<samples.csv> ...]
//     writes per row: valid, Madgwick's w x y z, Mahony's w x y z (sensor to ENU); several
//     groups of five arguments run one after the other
//   node ahrs_anchor.js tune <samples.csv> <from>
//     prints {"beta": .., "kp": .., "ki": ..}: the grid values with the lowest RMS of
//     the total angle error from <from> seconds on
//
// The filters are fed from the first row with a field sample on (doInitialisation
// orients them from that sample), with deltaTimeSec = dt on every update (1.3.3 reads
// sampleInterval as milliseconds). Their earth frame has x at magnetic north and z up:
// q_ENU = q_z(90° − D) ⊗ q.
'use strict';
const fs = require('fs');
const AHRS = require('ahrs');

function read(file) {
  const lines = fs.readFileSync(file, 'utf8').trim().split('\n');
  const head = lines[0].split(',');
  const cols = {};
  head.forEach((h, i) => { cols[h] = new Float64Array(lines.length - 1); });
  for (let r = 1; r < lines.length; ++r) {
    const v = lines[r].split(',');
    for (let i = 0; i < head.length; ++i) cols[head[i]][r - 1] = Number(v[i]);
  }
  cols.n = lines.length - 1;
  return cols;
}

const mul = (a, b) => ({
  w: a.w * b.w - a.x * b.x - a.y * b.y - a.z * b.z,
  x: a.w * b.x + a.x * b.w + a.y * b.z - a.z * b.y,
  y: a.w * b.y - a.x * b.z + a.y * b.w + a.z * b.x,
  z: a.w * b.z + a.x * b.y - a.y * b.x + a.z * b.w,
});

// Runs one filter; out receives w x y z per row (NaN before the first update).
function runFilter(s, options, out) {
  const f = new AHRS(Object.assign({ sampleInterval: 2.5, doInitialisation: true }, options));
  const d = (90 - s.decl[0]) * Math.PI / 180;
  const turn = { w: Math.cos(d / 2), x: 0, y: 0, z: Math.sin(d / 2) };
  for (let i = 0; i < s.n; ++i) {
    if (!s.mag[i]) {
      out[4 * i] = out[4 * i + 1] = out[4 * i + 2] = out[4 * i + 3] = NaN;
      continue;
    }
    f.update(s.gx[i], s.gy[i], s.gz[i], s.ax[i], s.ay[i], s.az[i], s.mx[i], s.my[i], s.mz[i], s.dt[i]);
    const q = mul(turn, f.getQuaternion());
    out[4 * i] = q.w; out[4 * i + 1] = q.x; out[4 * i + 2] = q.y; out[4 * i + 3] = q.z;
  }
}

// RMS of 2 acos|<q̂, q>| (degrees) from `from` seconds on.
function totalRms(s, est, from) {
  let sum = 0, n = 0;
  for (let i = 0; i < s.n; ++i) {
    if (s.t[i] < from || Number.isNaN(est[4 * i])) continue;
    const dot = Math.abs(est[4 * i] * s.tw[i] + est[4 * i + 1] * s.tx[i] + est[4 * i + 2] * s.ty[i] +
                         est[4 * i + 3] * s.tz[i]);
    const a = 2 * Math.acos(Math.min(1, dot)) * 180 / Math.PI;
    sum += a * a; ++n;
  }
  return n ? Math.sqrt(sum / n) : Infinity;
}

const kBetas = [0.002, 0.005, 0.01, 0.02, 0.05, 0.1, 0.2, 0.5, 1, 2];
const kKps = [0.02, 0.05, 0.1, 0.2, 0.5, 1, 2, 5, 10];
const kKis = [0, 0.0005, 0.002, 0.01, 0.05, 0.2];

function main(argv) {
  const mode = argv[0];
  if (mode === 'run' && argv.length > 1 && (argv.length - 1) % 5 === 0) {
    for (let a = 1; a < argv.length; a += 5) {
      const s = read(argv[a]);
      const m = new Float64Array(4 * s.n), h = new Float64Array(4 * s.n);
      runFilter(s, { algorithm: 'Madgwick', beta: Number(argv[a + 2]) }, m);
      runFilter(s, { algorithm: 'Mahony', kp: Number(argv[a + 3]), ki: Number(argv[a + 4]) }, h);
      const rows = ['valid,mw,mx,my,mz,hw,hx,hy,hz'];
      const f = (x) => x.toPrecision(17);
      for (let i = 0; i < s.n; ++i) {
        if (Number.isNaN(m[4 * i])) { rows.push('0,1,0,0,0,1,0,0,0'); continue; }
        rows.push(['1', f(m[4 * i]), f(m[4 * i + 1]), f(m[4 * i + 2]), f(m[4 * i + 3]),
          f(h[4 * i]), f(h[4 * i + 1]), f(h[4 * i + 2]), f(h[4 * i + 3])].join(','));
      }
      fs.writeFileSync(argv[a + 1], rows.join('\n') + '\n');
    }
    return 0;
  }
  if (mode === 'tune' && argv.length === 3) {
    const s = read(argv[1]);
    const from = Number(argv[2]);
    const est = new Float64Array(4 * s.n);
    let best = { beta: 0, kp: 0, ki: 0, madgwick: Infinity, mahony: Infinity };
    for (const beta of kBetas) {
      runFilter(s, { algorithm: 'Madgwick', beta }, est);
      const e = totalRms(s, est, from);
      if (e < best.madgwick) Object.assign(best, { beta, madgwick: e });
    }
    for (const kp of kKps) {
      for (const ki of kKis) {
        runFilter(s, { algorithm: 'Mahony', kp, ki }, est);
        const e = totalRms(s, est, from);
        if (e < best.mahony) Object.assign(best, { kp, ki, mahony: e });
      }
    }
    process.stdout.write(`{"beta": ${best.beta}, "kp": ${best.kp}, "ki": ${best.ki}}\n`);
    return 0;
  }
  process.stderr.write('usage: ahrs_anchor.js run <samples.csv> <out.csv> <beta> <kp> <ki> [<samples.csv> ...]\n' +
                       '       ahrs_anchor.js tune <samples.csv> <from>\n');
  return 2;
}

process.exitCode = main(process.argv.slice(2));
