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

const badge = new Resvg(fs.readFileSync(path.join(brand, 'icon-badge.svg')), {
  fitTo: { mode: 'width', value: 512 },
});
fs.writeFileSync(path.join(brand, 'icon-512.png'), badge.render().asPng());
