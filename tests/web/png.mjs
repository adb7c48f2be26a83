// Reads PNGs: the render tool's screenshots (8-bit indexed, with their palette) and the browser's
// (8-bit RGB or RGBA).
import {inflateSync} from 'node:zlib';

const Channels = {0: 1, 2: 3, 3: 1, 4: 2, 6: 4};  // by colour type

// The chunks of a PNG without interlacing at 8 bits a sample: its size, colour type, palette
// (red, green, blue bytes; null without one) and its rows unfiltered, `channels` bytes a pixel.
function decodePng(bytes) {
  let offset = 8;
  let width = 0, height = 0, colourType = 0, palette = null;
  const data = [];
  while (offset < bytes.length) {
    const length = bytes.readUInt32BE(offset);
    const type = bytes.toString('latin1', offset + 4, offset + 8);
    const body = bytes.subarray(offset + 8, offset + 8 + length);
    if (type === 'IHDR') {
      width = body.readUInt32BE(0);
      height = body.readUInt32BE(4);
      colourType = body[9];
      if (body[8] !== 8 || !(colourType in Channels) || body[12] !== 0) {
        throw new Error('not an 8-bit PNG without interlacing');
      }
    } else if (type === 'PLTE') {
      palette = Buffer.from(body);
    } else if (type === 'IDAT') {
      data.push(body);
    }
    offset += 12 + length;
  }
  const channels = Channels[colourType];
  const raw = inflateSync(Buffer.concat(data));
  const stride = width * channels;
  const samples = new Uint8Array(stride * height);
  for (let y = 0; y < height; ++y) {
    const filter = raw[y * (stride + 1)];
    const line = raw.subarray(y * (stride + 1) + 1, (y + 1) * (stride + 1));
    for (let i = 0; i < stride; ++i) {
      const at = y * stride + i;
      const left = i >= channels ? samples[at - channels] : 0;
      const up = y > 0 ? samples[at - stride] : 0;
      const corner = i >= channels && y > 0 ? samples[at - stride - channels] : 0;
      let predicted = 0;
      if (filter === 1) predicted = left;
      else if (filter === 2) predicted = up;
      else if (filter === 3) predicted = (left + up) >> 1;
      else if (filter === 4) {
        const p = left + up - corner;
        const [a, b, c] = [Math.abs(p - left), Math.abs(p - up), Math.abs(p - corner)];
        predicted = a <= b && a <= c ? left : b <= c ? up : corner;
      }
      samples[at] = (line[i] + predicted) & 255;
    }
  }
  return {width, height, colourType, channels, palette, samples};
}

// The pixels (palette indices, row by row) and the palette (red, green, blue bytes) of an 8-bit
// indexed PNG.
export function readIndexedPng(bytes) {
  const png = decodePng(bytes);
  if (png.colourType !== 3) throw new Error('not an indexed PNG');
  return {width: png.width, height: png.height, pixels: png.samples, palette: png.palette};
}

// The pixels of an 8-bit RGB, RGBA or indexed PNG as red, green and blue bytes, row by row.
export function readRgbPng(bytes) {
  const png = decodePng(bytes);
  const count = png.width * png.height;
  const rgb = new Uint8Array(3 * count);
  for (let i = 0; i < count; ++i) {
    if (png.colourType === 3) {
      rgb.set(png.palette.subarray(3 * png.samples[i], 3 * png.samples[i] + 3), 3 * i);
    } else if (png.channels >= 3) {
      rgb.set(png.samples.subarray(png.channels * i, png.channels * i + 3), 3 * i);
    } else {
      rgb.fill(png.samples[png.channels * i], 3 * i, 3 * i + 3);
    }
  }
  return {width: png.width, height: png.height, rgb};
}
