// The rendered Moon read back from a view aimed at it: the lit part of the disc against
// astronomy-engine's illuminated fraction, and the direction from the disc's centre to the lit
// part's against the direction of the Sun seen from the Moon's place in the sky.
// Usage: node check_moon.mjs <orvelgen> <work folder>
import { execFileSync } from 'node:child_process';
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { createRequire } from 'node:module';
const require = createRequire(import.meta.url);
const A = require('astronomy-engine');

const [binary, folder] = process.argv.slice(2);
mkdirSync(folder, { recursive: true });
const lat = 48.8566, lon = 2.3522;
const observer = new A.Observer(lat, lon, 0);
// A crescent, a quarter and a gibbous Moon, each high in the evening sky over Paris.
const times = ['2026-03-21T19:30:00Z', '2026-03-25T19:00:00Z', '2026-03-28T21:00:00Z'];

function readPfm(path) {
  const data = readFileSync(path);
  const text = data.subarray(0, 64).toString('latin1');
  const [, w, h] = text.match(/^PF\n(\d+) (\d+)\n/).map(Number);
  const start = text.indexOf('\n', text.indexOf('\n', 3) + 1) + 1;
  const floats = new Float32Array(data.buffer.slice(data.byteOffset + start,
                                                    data.byteOffset + start + w * h * 12));
  return { w, h, green: (x, y) => floats[((h - 1 - y) * w + x) * 3 + 1] };
}
const r = Math.PI / 180;
const unit = (az, alt) => [Math.cos(alt * r) * Math.sin(az * r), Math.sin(alt * r),
                           -Math.cos(alt * r) * Math.cos(az * r)];
const dot = (a, b) => a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
let failures = 0;
const check = (what, value, want, tolerance) => {
  const ok = Math.abs(value - want) <= tolerance;
  console.log(`${ok ? 'ok  ' : 'FAIL'} ${what}: ${value.toFixed(4)} (want ${want.toFixed(4)} +- ${tolerance})`);
  if (!ok) ++failures;
};

for (const time of times) {
  writeFileSync(join(folder, 'moon.ini'), `[project]
output = view
latitude = ${lat}
longitude = ${lon}
time = ${time}
[view]
type = view
width = 400
height = 400
fov = 1
aim = moon
hdr = 1
output_image_format = pfm
layers = moon
[moon]
type = moon
earthshine = 0.02
`);
  const report = execFileSync(binary, ['moon.ini'], { cwd: folder, encoding: 'utf8' });
  // The view's own yaw and pitch, as reported (degrees; yaw leftwise is negative).
  const aim = report.match(/aim = moon: ([\d.]+) degrees (above|below) the horizon, azimuth ([\d.]+)/);
  const pitch = Number(aim[1]) * (aim[2] === 'above' ? 1 : -1), yaw = Number(aim[3]);
  const pic = readPfm(join(folder, 'view.pfm'));
  let disc = 0, lit = 0, peak = 0, cx = 0, cy = 0, lx = 0, ly = 0;
  for (let y = 0; y < pic.h; ++y) for (let x = 0; x < pic.w; ++x) peak = Math.max(peak, pic.green(x, y));
  for (let y = 0; y < pic.h; ++y) {
    for (let x = 0; x < pic.w; ++x) {
      const v = pic.green(x, y);
      if (v <= 0) continue;
      ++disc; cx += x; cy += y;
      if (v > peak / 2) { ++lit; lx += x; ly += y; }
    }
  }
  cx /= disc; cy /= disc; lx /= lit; ly /= lit;
  const date = new Date(time);
  const fraction = A.Illumination(A.Body.Moon, date).phase_fraction;
  check(`${time} lit fraction of the disc`, lit / disc, fraction, 0.02);
  // The Sun's direction across the sky at the Moon, in the view's right and up.
  const place = (body) => {
    const e = A.Equator(body, date, observer, true, true);
    return A.Horizon(date, observer, e.ra, e.dec);
  };
  const sun = place(A.Body.Sun), moon = place(A.Body.Moon);
  const s = unit(sun.azimuth, sun.altitude), m = unit(moon.azimuth, moon.altitude);
  const t = s.map((c, i) => c - dot(s, m) * m[i]);
  const sy = Math.sin(yaw * r), cyaw = Math.cos(yaw * r), sp = Math.sin(pitch * r), cp = Math.cos(pitch * r);
  const right = [cyaw, 0, sy], up = [-sp * sy, cp, sp * cyaw];
  const want = Math.atan2(dot(t, up), dot(t, right)) / r;
  const got = Math.atan2(-(ly - cy), lx - cx) / r;
  const diff = ((got - want + 540) % 360) - 180;
  check(`${time} bright limb direction off by (degrees)`, diff, 0, 2);
}
process.exit(failures ? 1 : 0);
