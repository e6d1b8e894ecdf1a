// Our Sun, Moon and star places against astronomy-engine's, at 200 random places and times from
// 1900 to 2100. Above 5 degrees both sides refract (the same Saemundsson-type formula at 1010 hPa
// and 10 C); below, where refraction models part ways, both are compared unrefracted.
// Usage: node check_astronomy_engine.mjs <sky_probe binary>
import { spawnSync } from 'node:child_process';
import { createRequire } from 'node:module';
const require = createRequire(import.meta.url);
const A = require('astronomy-engine');

// 20 bright stars: J2000 RA (hours) and Dec (degrees), from the catalogue the program carries.
const STARS = [
  ['Sirius', 6.752480, -16.7161], ['Canopus', 6.399200, -52.6957], ['Arcturus', 14.261020, 19.1824],
  ['Vega', 18.615640, 38.7837], ['Capella', 5.278150, 45.9980], ['Rigel', 5.242298, -8.2016],
  ['Procyon', 7.655033, 5.2250], ['Betelgeuse', 5.919529, 7.4071], ['Achernar', 1.628556, -57.2367],
  ['Altair', 19.846389, 8.8683], ['Aldebaran', 4.598677, 16.5093], ['Spica', 13.419883, -11.1613],
  ['Antares', 16.490128, -26.4320], ['Pollux', 7.755277, 28.0262], ['Fomalhaut', 22.960838, -29.6222],
  ['Deneb', 20.690532, 45.2803], ['Regulus', 10.139532, 11.9672], ['Polaris', 2.530301, 89.2641],
  ['Acrux', 12.443311, -63.0991], ['Mimosa', 12.795359, -59.6888],
];

// A deterministic generator, so a failure can be reproduced.
let seed = 20261215;
const random = () => ((seed = (seed * 1103515245 + 12345) % 2147483648) / 2147483648);
const pad = (n, w = 2) => String(n).padStart(w, '0');

const cases = [];
for (let i = 0; i < 200; ++i) {
  const ms = Date.UTC(1900, 0, 1) + random() * (Date.UTC(2100, 0, 1) - Date.UTC(1900, 0, 1));
  const d = new Date(Math.round(ms / 1000) * 1000);
  const iso = `${d.getUTCFullYear()}-${pad(d.getUTCMonth() + 1)}-${pad(d.getUTCDate())}T` +
              `${pad(d.getUTCHours())}:${pad(d.getUTCMinutes())}:${pad(d.getUTCSeconds())}Z`;
  cases.push({ iso, date: d, lat: Math.asin(2 * random() - 1) * 180 / Math.PI,
               lon: 360 * random() - 180, elev: Math.round(2000 * random()) });
}
let input = '';
for (const c of cases) {
  input += `T ${c.iso} ${c.lat} ${c.lon} ${c.elev}\nSUN\nMOON\n`;
  for (const [, ra, dec] of STARS) input += `S ${ra * 15} ${dec}\n`;
}
const run = spawnSync(process.argv[2], { input, encoding: 'utf8' });
if (run.status !== 0) { console.error(run.stderr); process.exit(1); }
const ours = run.stdout.trim().split('\n').map((l) => l.split(' ').map(Number));

const sep = (az1, alt1, az2, alt2) => {
  const r = Math.PI / 180;
  const c = Math.sin(alt1 * r) * Math.sin(alt2 * r) +
            Math.cos(alt1 * r) * Math.cos(alt2 * r) * Math.cos((az1 - az2) * r);
  return Math.acos(Math.min(1, Math.max(-1, c))) / r;
};
const worst = { sun: 0, moon: 0, star: 0 };
const limit = { sun: 0.01, moon: 0.05, star: 0.01 };
let k = 0, failures = 0;
for (const c of cases) {
  const observer = new A.Observer(c.lat, c.lon, c.elev);
  const compare = (kind, equ) => {
    const [az, alt, az0, alt0] = ours[k++];
    const refracted = A.Horizon(c.date, observer, equ.ra, equ.dec, 'normal');
    const high = refracted.altitude >= 5;
    const theirs = high ? refracted : A.Horizon(c.date, observer, equ.ra, equ.dec);
    const e = high ? sep(az, alt, theirs.azimuth, theirs.altitude)
                   : sep(az0, alt0, theirs.azimuth, theirs.altitude);
    worst[kind] = Math.max(worst[kind], e);
    if (e > limit[kind]) {
      ++failures;
      console.error(`${kind} at ${c.iso} ${c.lat.toFixed(3)} ${c.lon.toFixed(3)}: off by ${e.toFixed(4)} deg`);
    }
  };
  compare('sun', A.Equator(A.Body.Sun, c.date, observer, true, true));
  compare('moon', A.Equator(A.Body.Moon, c.date, observer, true, true));
  STARS.forEach(([name, ra, dec], i) => {
    A.DefineStar(A.Body.Star1, ra, dec, 1000);
    compare('star', A.Equator(A.Body.Star1, c.date, observer, true, true));
  });
}
console.log(`largest differences (degrees): Sun ${worst.sun.toFixed(5)}, Moon ` +
            `${worst.moon.toFixed(5)}, stars ${worst.star.toFixed(5)}`);
process.exit(failures ? 1 : 0);
