// A rendered star field read back from the files: each bright star's light lands where
// astronomy-engine puts the star, with the flux its magnitude gives, the same at any resolution
// and in a view. Usage: node check_star_field.mjs <orvelgen> <work folder>
import { execFileSync } from 'node:child_process';
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { createRequire } from 'node:module';
const require = createRequire(import.meta.url);
const A = require('astronomy-engine');

const [binary, folder] = process.argv.slice(2);
mkdirSync(folder, { recursive: true });
// Helsinki on a January night: Sirius low in the south, Vega low in the north, Polaris high.
const time = '2026-01-15T21:25:00Z';
const lat = 60.17, lon = 24.94;
const observer = new A.Observer(lat, lon, 0);
const date = new Date(time);
// J2000 RA (hours), Dec (degrees), V from the catalogue the program carries.
const STARS = { Sirius: [6.752480, -16.7161, -1.44], Vega: [18.615640, 38.7837, 0.03],
                Polaris: [2.530301, 89.2641, 1.97] };
const place = {};
for (const [name, [ra, dec]] of Object.entries(STARS)) {
  A.DefineStar(A.Body.Star1, ra, dec, 1000);
  const e = A.Equator(A.Body.Star1, date, observer, true, true);
  place[name] = A.Horizon(date, observer, e.ra, e.dec, 'normal');
  if (place[name].altitude < 5) throw new Error(`${name} is too low for the check`);
}
const vega = place.Vega;
writeFileSync(join(folder, 'stars.ini'), `[project]
output = big, small, view
latitude = ${lat}
longitude = ${lon}
time = ${time}
pressure = 1010
temperature = 10
north = 90
threads = 2
[big]
type = sphere_map
height = 2048
hdr = 1
output_image_format = pfm
layers = stars
[small]
type = sphere_map
height = 256
hdr = 1
output_image_format = pfm
layers = stars
[view]
type = view
width = 300
height = 300
fov = 30
yaw = ${vega.azimuth + 90}
pitch = ${vega.altitude}
hdr = 1
output_image_format = pfm
layers = stars
[stars]
type = stars
magnitude_limit = 2.5
extinction = 0
colors = 0
`);
execFileSync(binary, ['stars.ini'], { cwd: folder, stdio: 'ignore' });

// A colour PFM, little-endian, bottom row first; green(x, y) with row 0 at the top.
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
const expected = (v) => 2.54e-6 * 10 ** (-0.4 * v) * 0.025 / 1000;  // channel value x sr
let failures = 0;
const check = (what, value, want, tolerance) => {
  const ok = Math.abs(value - want) <= tolerance;
  console.log(`${ok ? 'ok  ' : 'FAIL'} ${what}: ${value.toFixed(4)} (want ${want.toFixed(4)} +- ${tolerance})`);
  if (!ok) ++failures;
};

// Panoramas: column 0 and the last at yaw -pi and +pi, row 0 at the zenith; north is turned
// 90 degrees to the right, so that Sirius, in the south, is off the seam.
function panoramaStar(pic, star) {
  // A spot reaches 2.5 pixels from its centre; the window holds no neighbour at either size.
  const { w, h } = pic;
  const yaw = ((star.azimuth + 90 + 180) % 360 + 360) % 360 - 180;
  const cx = (yaw / 360 + 0.5) * (w - 1), cy = (90 - star.altitude) / 180 * (h - 1);
  const dlon = 2 * Math.PI / (w - 1), dlat = Math.PI / (h - 1);
  let flux = 0, sx = 0, sy = 0;
  for (let y = Math.round(cy) - 5; y <= Math.round(cy) + 5; ++y) {
    const pitch = Math.PI / 2 - y * dlat;
    for (let x = Math.round(cx) - 5; x <= Math.round(cx) + 5; ++x) {
      const f = pic.green(x, y) * dlon * dlat * Math.cos(pitch);
      flux += f; sx += f * x; sy += f * y;
    }
  }
  return { flux, dx: sx / flux - cx, dy: sy / flux - cy };
}
const big = readPfm(join(folder, 'big.pfm')), small = readPfm(join(folder, 'small.pfm'));
const flux = {};
for (const name of Object.keys(STARS)) {
  const s = panoramaStar(big, place[name]);
  flux[name] = s.flux;
  check(`${name} centroid offset (px)`, Math.hypot(s.dx, s.dy), 0, 0.3);
  check(`${name} flux / its magnitude's`, s.flux / expected(STARS[name][2]), 1, 0.02);
  check(`${name} flux 512 wide / 4096 wide`, panoramaStar(small, place[name]).flux / s.flux, 1, 0.02);
}
check('Sirius / Vega flux', flux.Sirius / flux.Vega, 3.87, 3.87 * 0.03);

// The view centred on Vega: a pinhole's pixels, (2 tan(fov/2) / w)^2 cos^3 off the axis.
const view = readPfm(join(folder, 'view.pfm'));
const p = 2 * Math.tan(15 * r) / view.w;
let vflux = 0;
// Vega is at the centre; other stars of the field lie farther than 20 pixels from it.
for (let y = view.h / 2 - 20; y < view.h / 2 + 20; ++y) {
  for (let x = view.w / 2 - 20; x < view.w / 2 + 20; ++x) {
    const a = (x + 0.5 - view.w / 2) * p, b = (y + 0.5 - view.h / 2) * p;
    vflux += view.green(x, y) * p * p / Math.pow(1 + a * a + b * b, 1.5);
  }
}
check('Vega flux in a view / in the panorama', vflux / flux.Vega, 1, 0.02);

// One thread and three render the same file.
const files = [1, 3].map((threads) => {
  writeFileSync(join(folder, 'threads.ini'), `[project]
output = t${threads}
latitude = ${lat}
longitude = ${lon}
time = ${time}
threads = ${threads}
[t${threads}]
type = sphere_map
height = 256
hdr = 1
output_image_format = pfm
layers = stars
[stars]
type = stars
magnitude_limit = 8
`);
  execFileSync(binary, ['threads.ini'], { cwd: folder, stdio: 'ignore' });
  return readFileSync(join(folder, `t${threads}.pfm`));
});
check('files of 1 and 3 threads differ in bytes', files[0].equals(files[1]) ? 0 : 1, 0, 0);
process.exit(failures ? 1 : 0);
