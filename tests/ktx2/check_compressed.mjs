// Reads the block-compressed KTX2 cube maps and the 2D textures of sphere maps orvelgen writes
// with ktx-parse, a parser from the npm registry that shares no code with ours: format numbers,
// level sizes in whole blocks, the alignment and order of levels, and the data format descriptor
// of each block format.
//
// Usage: node check_compressed.mjs <orvelgen binary>
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';

import { read } from 'ktx-parse';

const binary = resolve(process.argv[2]);
const folder = mkdtempSync(join(tmpdir(), 'orvel_ktx2_bc_'));
const failures = [];
const expect = (ok, message) => {
    if (!ok) failures.push(message);
};

// Vulkan format numbers and the data format descriptor's colour models (KHR_DF_MODEL_BC1A, _BC3,
// _BC6H, _BC7 and _ASTC as Khronos numbers them; ASTC's HDR formats from
// 1000066000 in the order of its footprints, 10x8 the tenth).
const n = 20;  // not a multiple of 4: level 0 has partial blocks, levels 2 to 4 one block each
const cases = [
    { name: 'bc7_srgb', keys: 'compression=bc7\nmipmaps=1\n', vk: 146, model: 134, block: 16, transfer: 2, levels: 5, channels: [0] },
    { name: 'bc7_unorm', keys: 'compression=bc7\nsrgb=0\ncompression_quality=fast\n', vk: 145, model: 134, block: 16, transfer: 1, levels: 1, channels: [0] },
    { name: 'bc1', keys: 'compression=bc1\nmipmaps=1\n', vk: 132, model: 128, block: 8, transfer: 2, levels: 5, channels: [0] },
    { name: 'bc3', keys: 'compression=bc3\nmipmaps=1\nsrgb=0\n', vk: 137, model: 130, block: 16, transfer: 1, levels: 5, channels: [15, 0] },
    { name: 'bc6h', keys: 'compression=bc6h\nhdr=1\nmipmaps=1\n', vk: 143, model: 133, block: 16, transfer: 1, levels: 5, channels: [0], float: true },
    { name: 'astc', keys: 'compression=astc\nmipmaps=1\n', vk: 166, model: 162, block: 16, transfer: 2, levels: 5, channels: [0], dims: [6, 6] },
    { name: 'astc_hdr', keys: 'compression=astc\nhdr=1\nastc_block=10x8\n', vk: 1000066000 + 10, model: 162, block: 16, transfer: 1, levels: 1, channels: [0], dims: [10, 8], float: true },
    { name: 'bc6h_half', keys: 'compression=bc6h\nhdr=1\nhalf=1\n', vk: 143, model: 133, block: 16, transfer: 1, levels: 1, channels: [0], float: true },
    // Straight alpha clears the descriptor's premultiplied flag, which the formats with alpha
    // (BC7, BC3, ASTC) otherwise carry like the uncompressed files; BC1 and BC6H hold no alpha.
    { name: 'bc7_straight', keys: 'compression=bc7\nalpha=1\nstraight_alpha=1\n', vk: 146, model: 134, block: 16, transfer: 2, levels: 1, channels: [0], straight: true },
];
const holdsAlpha = (c) => c.model === 134 || c.model === 130 || c.model === 162;
// Sphere maps as 2D textures (one face, w x h, levels down to 1 x 1 by the longer side), block-
// compressed and uncompressed (colour model 1, four samples of `texel` / 4 bytes).
const [sw, sh] = [40, 20];
const sphereCases = [
    { name: 'sphere_bc7', keys: 'compression=bc7\nmipmaps=1\n', vk: 146, model: 134, block: 16, transfer: 2, levels: 6, premultiplied: 1 },
    { name: 'sphere_bc6h', keys: 'compression=bc6h\nhdr=1\n', vk: 143, model: 133, block: 16, transfer: 1, levels: 1, premultiplied: 0 },
    { name: 'sphere_astc', keys: 'compression=astc\nastc_block=8x5\nmipmaps=1\n', vk: 157 + 2 * 5 + 1, model: 162, block: 16, transfer: 2, levels: 6, dims: [8, 5], premultiplied: 1 },
    { name: 'sphere_bc1', keys: 'compression=bc1\nsrgb=0\n', vk: 131, model: 128, block: 8, transfer: 1, levels: 1, premultiplied: 0 },
    { name: 'sphere_rgba8', keys: 'mipmaps=1\n', vk: 43, model: 1, texel: 4, transfer: 2, levels: 6, premultiplied: 1 },
    { name: 'sphere_half', keys: 'hdr=1\nhalf=1\nmipmaps=1\n', vk: 97, model: 1, texel: 8, transfer: 1, levels: 6, premultiplied: 1 },
    { name: 'sphere_straight', keys: 'srgb=0\nalpha=1\nstraight_alpha=1\n', vk: 37, model: 1, texel: 4, transfer: 1, levels: 1, premultiplied: 0 },
];
const names = [...cases, ...sphereCases].map((c) => c.name);
let ini = `[project]\noutput=${names.join(', ')}\noutput_path=.\n\n`;
ini += '[sky]\ntype=gradient\npitch=90\nstart_color=0.1,0.2,0.6\nend_color=1,0.9,0.7\nend_angle=180\n';
for (const c of cases) {
    ini += `\n[${c.name}]\ntype=cube_map\nheight=${n}\noutput_image_format=ktx2\nlayers=sky\n${c.keys}`;
}
for (const c of sphereCases) {
    ini += `\n[${c.name}]\ntype=sphere_map\nheight=${sh}\nsphere_width=${sw}\noutput_image_format=ktx2\nlayers=sky\n${c.keys}`;
}
writeFileSync(join(folder, 'sky.ini'), ini);
execFileSync(binary, ['sky.ini'], { cwd: folder, stdio: 'pipe' });

for (const c of cases) {
    const bytes = new Uint8Array(readFileSync(join(folder, `${c.name}.ktx2`)));
    const ktx = read(bytes);
    const where = `${c.name}:`;
    expect(ktx.vkFormat === c.vk, `${where} vkFormat ${ktx.vkFormat}`);
    expect(ktx.typeSize === 1, `${where} typeSize ${ktx.typeSize}`);
    expect(ktx.pixelWidth === n && ktx.pixelHeight === n, `${where} size`);
    expect(ktx.pixelDepth === 0 && ktx.layerCount === 0, `${where} depth or layers`);
    expect(ktx.faceCount === 6, `${where} faceCount ${ktx.faceCount}`);
    expect(ktx.levelCount === c.levels && ktx.levels.length === c.levels, `${where} levels`);
    expect(ktx.supercompressionScheme === 0, `${where} supercompression`);
    const dfd = ktx.dataFormatDescriptor[0];
    expect(dfd.vendorId === 0 && dfd.descriptorType === 0 && dfd.versionNumber === 2, `${where} DFD kind`);
    expect(dfd.colorModel === c.model, `${where} colour model ${dfd.colorModel}`);
    expect(dfd.colorPrimaries === 1, `${where} primaries`);
    expect(dfd.transferFunction === c.transfer, `${where} transfer ${dfd.transferFunction}`);
    const [bw, bh] = c.dims ?? [4, 4];
    expect(dfd.texelBlockDimension.join(',') === `${bw - 1},${bh - 1},0,0`, `${where} block ${dfd.texelBlockDimension}`);
    expect(dfd.bytesPlane[0] === c.block, `${where} bytesPlane ${dfd.bytesPlane[0]}`);
    const premultiplied = holdsAlpha(c) && !c.straight ? 1 : 0;
    expect(dfd.flags === premultiplied, `${where} flags ${dfd.flags}`);
    expect(dfd.samples.length === c.channels.length, `${where} ${dfd.samples.length} samples`);
    const bits = (c.block * 8) / c.channels.length;
    dfd.samples.forEach((s, i) => {
        expect(s.bitOffset === i * bits && s.bitLength === bits - 1, `${where} sample ${i} bits`);
        expect((s.channelType & 0x0f) === c.channels[i], `${where} sample ${i} channel`);
        expect(((s.channelType & 0x80) !== 0) === (c.float === true), `${where} sample ${i} float flag`);
    });
    let previous = Infinity;
    ktx.levels.forEach((level, index) => {
        const size = Math.max(1, n >> index);
        const blocks = Math.ceil(size / bw) * Math.ceil(size / bh);
        const data = level.levelData;
        expect(data.byteLength === 6 * blocks * c.block, `${where} level ${index} length ${data.byteLength}`);
        expect(level.uncompressedByteLength === data.byteLength, `${where} level ${index} uncompressed`);
        expect(data.byteOffset % c.block === 0, `${where} level ${index} alignment`);
        expect(data.byteOffset < previous, `${where} level ${index} order`);
        previous = data.byteOffset;
    });
}
for (const c of sphereCases) {
    const ktx = read(new Uint8Array(readFileSync(join(folder, `${c.name}.ktx2`))));
    const where = `${c.name}:`;
    expect(ktx.vkFormat === c.vk, `${where} vkFormat ${ktx.vkFormat}`);
    expect(ktx.typeSize === (c.texel ? c.texel / 4 : 1), `${where} typeSize ${ktx.typeSize}`);
    expect(ktx.pixelWidth === sw && ktx.pixelHeight === sh, `${where} size ${ktx.pixelWidth}x${ktx.pixelHeight}`);
    expect(ktx.pixelDepth === 0 && ktx.layerCount === 0, `${where} depth or layers`);
    expect(ktx.faceCount === 1, `${where} faceCount ${ktx.faceCount}`);
    expect(ktx.levelCount === c.levels && ktx.levels.length === c.levels, `${where} levels ${ktx.levelCount}`);
    const dfd = ktx.dataFormatDescriptor[0];
    expect(dfd.colorModel === c.model, `${where} colour model ${dfd.colorModel}`);
    expect(dfd.transferFunction === c.transfer, `${where} transfer ${dfd.transferFunction}`);
    expect(dfd.flags === c.premultiplied, `${where} flags ${dfd.flags}`);
    expect(dfd.samples.length === (c.texel ? 4 : 1), `${where} ${dfd.samples.length} samples`);
    const [bw, bh] = c.texel ? [1, 1] : c.dims ?? [4, 4];
    let previous = Infinity;
    ktx.levels.forEach((level, index) => {
        const w = Math.max(1, sw >> index), h = Math.max(1, sh >> index);
        const bytes = c.texel ? w * h * c.texel : Math.ceil(w / bw) * Math.ceil(h / bh) * c.block;
        const data = level.levelData;
        expect(data.byteLength === bytes, `${where} level ${index} length ${data.byteLength}, not ${bytes}`);
        expect(data.byteOffset % Math.max(4, c.texel ?? c.block) === 0, `${where} level ${index} alignment`);
        expect(data.byteOffset < previous, `${where} level ${index} order`);
        previous = data.byteOffset;
    });
}
rmSync(folder, { recursive: true, force: true });
if (failures.length) {
    console.error(failures.slice(0, 40).join('\n'));
    process.exit(1);
}
console.log(`${cases.length} compressed KTX2 cube maps and ${sphereCases.length} sphere-map textures read`);
