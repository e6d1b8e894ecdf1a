// Reads the KTX2 cube maps orvelgen writes with ktx-parse, a parser from the npm registry that
// shares no code with ours, and checks the header, the data format descriptor, the mip chain and,
// in every face of every level, the direction each pixel shows against the face table of the
// documented convention (written out again below), within one pixel.
//
// Usage: node check_ktx2.mjs <orvelgen binary>
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';

import { read } from 'ktx-parse';

const binary = resolve(process.argv[2]);
const folder = mkdtempSync(join(tmpdir(), 'orvel_ktx2_'));
const failures = [];
const expect = (ok, message) => {
    if (!ok) failures.push(message);
};

// A closed panorama whose pixels hold (direction + 1) / 2, as the documented sphere_map picture:
// yaw from -pi (column 0) to +pi (last column), turning from -z towards +x; row 0 straight up.
const width = 512, height = 256;
const pfm = Buffer.alloc(width * height * 12);
for (let row = 0; row < height; ++row) {
    const y = height - 1 - row;  // PFM stores the bottom row first
    const pitch = (0.5 - y / (height - 1)) * Math.PI;
    for (let x = 0; x < width; ++x) {
        const yaw = (x / (width - 1) - 0.5) * 2 * Math.PI;
        const d = [Math.cos(pitch) * Math.sin(yaw), Math.sin(pitch), -Math.cos(yaw) * Math.cos(pitch)];
        for (let c = 0; c < 3; ++c) pfm.writeFloatLE((d[c] + 1) / 2, (row * width + x) * 12 + c * 4);
    }
}
writeFileSync(join(folder, 'dirs.pfm'), Buffer.concat([Buffer.from(`PF\n${width} ${height}\n-1.0\n`), pfm]));

const n = 16;
const cases = [
    { name: 'srgb', keys: 'mipmaps=1\n', vk: 43, typeSize: 1, texel: 4, transfer: 2, levels: 5, forward: '-z' },
    { name: 'unorm', keys: 'srgb=0\nforward=+z\n', vk: 37, typeSize: 1, texel: 4, transfer: 1, levels: 1, forward: '+z' },
    { name: 'float', keys: 'hdr=1\nmipmaps=1\nforward=+z\n', vk: 109, typeSize: 4, texel: 16, transfer: 1, levels: 5, forward: '+z' },
    { name: 'half', keys: 'hdr=1\nhalf=1\n', vk: 97, typeSize: 2, texel: 8, transfer: 1, levels: 1, forward: '-z' },
];
let ini = `[project]\noutput=${cases.map((c) => c.name).join(', ')}\ninput_path=.\noutput_path=.\n\n`;
ini += '[dirs]\ntype=sphere_map\nbitmap=dirs.pfm\n';
for (const c of cases) {
    ini += `\n[${c.name}]\ntype=cube_map\nheight=${n}\noutput_image_format=ktx2\nlayers=dirs\n${c.keys}`;
}
writeFileSync(join(folder, 'sky.ini'), ini);
execFileSync(binary, ['sky.ini'], { cwd: folder, stdio: 'pipe' });

// The face table: the file direction at (a, b) of a face.
const table = (face, a, b) =>
    [[1, -b, -a], [-1, -b, a], [a, 1, b], [a, -1, -b], [a, -b, 1], [-a, -b, -1]][face];

const halfToFloat = (h) => {
    const sign = h & 0x8000 ? -1 : 1;
    const exponent = (h >> 10) & 0x1f, mantissa = h & 0x3ff;
    if (exponent === 0) return sign * mantissa * 2 ** -24;
    if (exponent === 31) return mantissa ? NaN : sign * Infinity;
    return sign * (1 + mantissa / 1024) * 2 ** (exponent - 15);
};

const angle = (u, v) => {
    const lu = Math.hypot(...u), lv = Math.hypot(...v);
    const dot = (u[0] * v[0] + u[1] * v[1] + u[2] * v[2]) / (lu * lv);
    return Math.acos(Math.max(-1, Math.min(1, dot)));
};

let worst = 0;
for (const c of cases) {
    // A fresh array whose buffer starts at the file's first byte: level offsets are then file
    // offsets.
    const bytes = new Uint8Array(readFileSync(join(folder, `${c.name}.ktx2`)));
    const ktx = read(bytes);
    const where = `${c.name}:`;
    expect(ktx.vkFormat === c.vk, `${where} vkFormat ${ktx.vkFormat}`);
    expect(ktx.typeSize === c.typeSize, `${where} typeSize ${ktx.typeSize}`);
    expect(ktx.pixelWidth === n && ktx.pixelHeight === n, `${where} size`);
    expect(ktx.pixelDepth === 0 && ktx.layerCount === 0, `${where} depth or layers`);
    expect(ktx.faceCount === 6, `${where} faceCount ${ktx.faceCount}`);
    expect(ktx.levelCount === c.levels && ktx.levels.length === c.levels, `${where} levels`);
    expect(ktx.supercompressionScheme === 0, `${where} supercompression`);
    expect(typeof ktx.keyValue.KTXwriter === 'string' && ktx.keyValue.KTXwriter.length > 0,
        `${where} KTXwriter`);
    const dfd = ktx.dataFormatDescriptor[0];
    expect(dfd.vendorId === 0 && dfd.descriptorType === 0 && dfd.versionNumber === 2, `${where} DFD kind`);
    expect(dfd.colorModel === 1 && dfd.colorPrimaries === 1, `${where} colour model or primaries`);
    expect(dfd.transferFunction === c.transfer, `${where} transfer ${dfd.transferFunction}`);
    expect(dfd.bytesPlane[0] === c.texel, `${where} bytesPlane ${dfd.bytesPlane[0]}`);
    expect(dfd.samples.length === 4, `${where} ${dfd.samples.length} samples`);
    dfd.samples.forEach((s, i) => {
        const bits = c.texel * 2;
        expect(s.bitOffset === i * bits && s.bitLength === bits - 1, `${where} sample ${i} bits`);
        expect((s.channelType & 0x0f) === [0, 1, 2, 15][i], `${where} sample ${i} channel`);
        const float = (s.channelType & 0x80) !== 0;
        expect(float === (c.typeSize > 1), `${where} sample ${i} float flag`);
    });
    let previous = Infinity;
    ktx.levels.forEach((level, index) => {
        const size = Math.max(1, n >> index);
        const data = level.levelData;
        expect(data.byteLength === 6 * size * size * c.texel, `${where} level ${index} length`);
        expect(level.uncompressedByteLength === data.byteLength, `${where} level ${index} uncompressed`);
        const align = Math.max(4, c.texel);
        expect(data.byteOffset % align === 0, `${where} level ${index} alignment`);
        // Smaller levels come first in the file.
        expect(data.byteOffset < previous, `${where} level ${index} order`);
        previous = data.byteOffset;
        const view = new DataView(data.buffer, data.byteOffset, data.byteLength);
        const channel = (at, k) =>
            c.typeSize === 1 ? view.getUint8(at + k) / 255
                : c.typeSize === 2 ? halfToFloat(view.getUint16(at + 2 * k, true))
                    : view.getFloat32(at + 4 * k, true);
        for (let face = 0; face < 6; ++face) {
            for (let r = 0; r < size; ++r) {
                for (let col = 0; col < size; ++col) {
                    const a = (2 * (col + 0.5)) / size - 1, b = (2 * (r + 0.5)) / size - 1;
                    const d = table(face, a, b);
                    if (c.forward === '+z') d[2] = -d[2];
                    const at = ((face * size + r) * size + col) * c.texel;
                    const shown = [0, 1, 2].map((k) => 2 * channel(at, k) - 1);
                    const error = angle(d, shown);
                    worst = Math.max(worst, error);
                    if (!(error <= 2 / size)) {
                        failures.push(`${where} level ${index} face ${face} (${col}, ${r}): ${error.toFixed(4)} rad`);
                    }
                }
            }
        }
    });
}
rmSync(folder, { recursive: true, force: true });
console.log(`worst direction error ${worst.toFixed(5)} rad (one pixel at level 0: ${(2 / n).toFixed(5)})`);
if (failures.length) {
    console.error(failures.slice(0, 40).join('\n'));
    process.exit(1);
}
