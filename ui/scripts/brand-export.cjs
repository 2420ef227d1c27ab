// Regenerates the two derived brand files from the hand-drawn marks in public/brand:
//   logo-color.svg  the colour mark followed by the word "Kelvory" as outlines (an <img> cannot
//                   use the page's web fonts), and
//   icon-512.png    the badge as a 512 x 512 RGBA image (window and tray icon).
// The build does not run this; the outputs are committed. Its tools are not dependencies of the
// page, so install them somewhere else and point NODE_PATH there:
//   mkdir -p /tmp/brandtools && (cd /tmp/brandtools && npm i @resvg/resvg-js opentype.js @fontsource/outfit)
//   NODE_PATH=/tmp/brandtools/node_modules node scripts/brand-export.cjs
const fs = require('node:fs');
const path = require('node:path');
const { Resvg } = require('@resvg/resvg-js');
const opentype = require('opentype.js');
const zlib = require('node:zlib');

const brand = path.join(__dirname, '..', 'public', 'brand');
const fontFile = require.resolve('@fontsource/outfit/files/outfit-latin-600-normal.woff');
const font = opentype.parse(fs.readFileSync(fontFile).buffer);

// Lays the word out glyph by glyph: the library's text shaper trips over this font's ccmp table.
function wordPath(text, x, y, size) {
  const scale = size / font.unitsPerEm;
  const out = new opentype.Path();
  let prev = null;
  for (const ch of text) {
    const glyph = font.charToGlyph(ch);
    if (prev) {
      const kern = font.getKerningValue(prev, glyph);
      if (Number.isFinite(kern)) x += kern * scale;
    }
    out.extend(glyph.getPath(x, y, size));
    x += glyph.advanceWidth * scale;
    prev = glyph;
  }
  return out;
}

// Written by hand: the library's own path writer emits NaN for some coordinates.
function pathData(p) {
  const n = (v) => String(Math.round(v * 100) / 100);
  return p.commands
    .map((c) => {
      switch (c.type) {
        case 'M':
        case 'L':
          return `${c.type}${n(c.x)} ${n(c.y)}`;
        case 'Q':
          return `Q${n(c.x1)} ${n(c.y1)} ${n(c.x)} ${n(c.y)}`;
        case 'C':
          return `C${n(c.x1)} ${n(c.y1)} ${n(c.x2)} ${n(c.y2)} ${n(c.x)} ${n(c.y)}`;
        default:
          return 'Z';
      }
    })
    .join('');
}

const size = 40;
const capHeight = (font.tables.os2.sCapHeight / font.unitsPerEm) * size;
const word = wordPath('Kelvory', 64, 32 + capHeight / 2, size);
const width = Math.ceil(word.getBoundingBox().x2 + 4);
const mark = fs
  .readFileSync(path.join(brand, 'icon-color.svg'), 'utf8')
  .replace(/^[\s\S]*?<defs>/, '<defs>')
  .replace(/<\/svg>\s*$/, '')
  .trim();
fs.writeFileSync(
  path.join(brand, 'logo-color.svg'),
  `<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 ${width} 64" width="${width}" height="64" role="img" aria-label="Kelvory">
${mark}
<path d="${pathData(word)}" fill="#0f1629"/>
</svg>
`,
);

// The renderer's own PNG is compressed lightly; re-encoding it with a per-row filter choice and
// the strongest deflate makes it about a quarter of the size, which matters as it is embedded.
function paeth(a, b, c) {
  const p = a + b - c;
  const pa = Math.abs(p - a);
  const pb = Math.abs(p - b);
  const pc = Math.abs(p - c);
  return pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
}

function predictor(filter, a, b, c) {
  switch (filter) {
    case 1:
      return a;
    case 2:
      return b;
    case 3:
      return (a + b) >> 1;
    case 4:
      return paeth(a, b, c);
    default:
      return 0;
  }
}

/** Straight RGBA pixels of an 8-bit RGBA, non-interlaced PNG. */
function decodeRgba(png) {
  const width = png.readUInt32BE(16);
  const height = png.readUInt32BE(20);
  if (png[24] !== 8 || png[25] !== 6 || png[28] !== 0) throw new Error('expected 8-bit RGBA PNG');
  const idat = [];
  for (let off = 8; off < png.length; ) {
    const len = png.readUInt32BE(off);
    if (png.toString('ascii', off + 4, off + 8) === 'IDAT') idat.push(png.subarray(off + 8, off + 8 + len));
    off += 12 + len;
  }
  const raw = zlib.inflateSync(Buffer.concat(idat));
  const stride = width * 4;
  const px = Buffer.alloc(stride * height);
  for (let y = 0; y < height; y++) {
    const filter = raw[y * (stride + 1)];
    for (let i = 0; i < stride; i++) {
      const a = i >= 4 ? px[y * stride + i - 4] : 0;
      const b = y > 0 ? px[(y - 1) * stride + i] : 0;
      const c = i >= 4 && y > 0 ? px[(y - 1) * stride + i - 4] : 0;
      px[y * stride + i] = (raw[y * (stride + 1) + 1 + i] + predictor(filter, a, b, c)) & 255;
    }
  }
  return { width, height, px };
}

const CRC_TABLE = Array.from({ length: 256 }, (_, n) => {
  let c = n;
  for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});

function crc32(buf) {
  let c = 0xffffffff;
  for (const byte of buf) c = CRC_TABLE[(c ^ byte) & 255] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}

function chunk(type, data) {
  const head = Buffer.alloc(8);
  head.writeUInt32BE(data.length, 0);
  head.write(type, 4, 'ascii');
  const crc = Buffer.alloc(4);
  crc.writeUInt32BE(crc32(Buffer.concat([head.subarray(4), data])), 0);
  return Buffer.concat([head, data, crc]);
}

function encodeRgba({ width, height, px }) {
  const stride = width * 4;
  const rows = [];
  for (let y = 0; y < height; y++) {
    let best = null;
    let bestScore = Infinity;
    for (let filter = 0; filter < 5; filter++) {
      const row = Buffer.alloc(stride + 1);
      row[0] = filter;
      let score = 0;
      for (let i = 0; i < stride; i++) {
        const a = i >= 4 ? px[y * stride + i - 4] : 0;
        const b = y > 0 ? px[(y - 1) * stride + i] : 0;
        const c = i >= 4 && y > 0 ? px[(y - 1) * stride + i - 4] : 0;
        const v = (px[y * stride + i] - predictor(filter, a, b, c)) & 255;
        row[i + 1] = v;
        score += v < 128 ? v : 256 - v;
      }
      if (score < bestScore) {
        bestScore = score;
        best = row;
      }
    }
    rows.push(best);
  }
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(width, 0);
  ihdr.writeUInt32BE(height, 4);
  ihdr.set([8, 6, 0, 0, 0], 8);
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk('IHDR', ihdr),
    chunk('IDAT', zlib.deflateSync(Buffer.concat(rows), { level: 9, memLevel: 9 })),
    chunk('IEND', Buffer.alloc(0)),
  ]);
}

const badge = new Resvg(fs.readFileSync(path.join(brand, 'icon-badge.svg')), {
  fitTo: { mode: 'width', value: 512 },
});
const rendered = decodeRgba(badge.render().asPng());
const png = encodeRgba(rendered);
const check = decodeRgba(png);
if (!check.px.equals(rendered.px)) throw new Error('PNG re-encoding changed pixels');
fs.writeFileSync(path.join(brand, 'icon-512.png'), png);
