// Reads what the lighting outputs write with parsers that share no code with ours: the
// prefiltered KTX2 cube maps with ktx-parse from npm, the spherical-harmonics file with node's
// own JSON parser. Under a sky of one colour c every prefiltered texel of every level is c (a
// weighted mean of c), and the only nonzero coefficients are the DC terms: 2 sqrt(pi) c for the
// radiance and irradiance / pi, 2 pi sqrt(pi) c for the irradiance.
//
// Usage: node check_prefilter.mjs <orvelgen binary>
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';

import { read } from 'ktx-parse';

const binary = resolve(process.argv[2]);
const folder = mkdtempSync(join(tmpdir(), 'orvel_prefilter_'));
const failures = [];
const expect = (ok, message) => {
    if (!ok) failures.push(message);
};
const near = (a, b, tolerance) => Math.abs(a - b) <= tolerance;

const colour = [0.25, 0.5, 2.0];
let ini = '[project]\noutput=ggx, lambert, sh\noutput_path=.\n';
ini += `[one]\ntype=color\ncolor=${colour.join(',')}\n`;
for (const kind of ['ggx', 'lambert']) {
    ini += `[${kind}]\ntype=cube_map\nheight=16\nhdr=1\noutput_image_format=ktx2\nmipmaps=1\n`;
    ini += `prefilter=${kind}\nsamples=64\nlayers=one\n`;
}
ini += '[sh]\ntype=spherical_harmonics\nsamples=16\nlayers=one\n';
writeFileSync(join(folder, 'sky.ini'), ini);
execFileSync(binary, ['sky.ini'], { cwd: folder, stdio: 'pipe' });

const entries = {
    ggx: ['ggx: perceptual roughness r, alpha = r^2, n = v = r', 'm / (levels - 1): 0 0.25 0.5 0.75 1'],
    lambert: ['lambert: irradiance / pi, cosine lobe', 'none: every level holds irradiance / pi'],
};
for (const kind of ['ggx', 'lambert']) {
    const ktx = read(new Uint8Array(readFileSync(join(folder, `${kind}.ktx2`))));
    expect(ktx.faceCount === 6 && ktx.levelCount === 5, `${kind}: 6 faces and 5 levels`);
    // Values are stored NUL-terminated; ktx-parse hands text values over as they are stored.
    const text = (v) => (typeof v === 'string' ? v : new TextDecoder().decode(v)).replace(/\0$/, '');
    expect(text(ktx.keyValue['orvelgen.prefilter']) === entries[kind][0],
        `${kind}: orvelgen.prefilter is ${JSON.stringify(ktx.keyValue['orvelgen.prefilter'])}`);
    expect(text(ktx.keyValue['orvelgen.roughness_per_level']) === entries[kind][1],
        `${kind}: orvelgen.roughness_per_level is ${JSON.stringify(ktx.keyValue['orvelgen.roughness_per_level'])}`);
    ktx.levels.forEach((level, index) => {
        const data = level.levelData;
        const view = new DataView(data.buffer, data.byteOffset, data.byteLength);
        for (let at = 0; at < data.byteLength; at += 16) {
            for (let c = 0; c < 3; ++c) {
                const v = view.getFloat32(at + 4 * c, true);
                if (!near(v, colour[c], 1e-5 * colour[c])) {
                    failures.push(`${kind} level ${index} byte ${at} channel ${c}: ${v}`);
                    return;
                }
            }
        }
    });
}

const sh = JSON.parse(readFileSync(join(folder, 'sh.json'), 'utf8'));
expect(sh.frame.startsWith('+X right, +Y up, -Z ahead'), `frame: ${sh.frame}`);
expect(sh.basis.length === 9 && sh.basis[6] === '0.315392*(3*z*z-1)', `basis: ${sh.basis}`);
expect(sh.samples === 16, `samples: ${sh.samples}`);
const dc = 2 * Math.sqrt(Math.PI);
for (const [field, scale] of [['radiance', 1], ['irradiance', Math.PI], ['irradiance_over_pi', 1]]) {
    expect(sh[field].length === 9, `${field}: nine triples`);
    sh[field].forEach((rgb, k) => {
        rgb.forEach((v, c) => {
            const want = k === 0 ? dc * scale * colour[c] : 0;
            expect(near(v, want, 1e-6 * dc * colour[c] * scale), `${field}[${k}][${c}] = ${v}, not ${want}`);
        });
    });
}

rmSync(folder, { recursive: true, force: true });
if (failures.length) {
    console.error(failures.slice(0, 40).join('\n'));
    process.exit(1);
}
console.log('prefiltered cube maps and spherical harmonics read back as documented');
