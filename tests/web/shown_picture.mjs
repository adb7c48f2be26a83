// The picture as the page shows it: a screenshot of the page, where the canvas lies on it, the
// headless picture of the same moment, and the sharp-scaling rule the one is checked against.
import assert from 'node:assert/strict';
import {spawnSync} from 'node:child_process';
import {mkdtempSync, readFileSync, rmSync} from 'node:fs';
import {tmpdir} from 'node:os';
import path from 'node:path';
import {readIndexedPng, readRgbPng} from './png.mjs';

export const Width = 320, Height = 200;

// A screenshot of the page in screen pixels (RGB), with the canvas's and the stage's rectangles on
// it, the canvas's own size in pixels as the page gives it, how it is scaled (image-rendering)
// and the page's pixel ratio.
export async function screenshot(page) {
  // Once the canvas is laid out for the stage as it is now (after a change of size, fullscreen on
  // or off, the page's ResizeObserver lays it out a little later), every picture and size handed
  // to the canvas's drawing is on it, and the browser has drawn a frame of the page since: taken
  // before, on a loaded machine, the screenshot showed the canvas in its box of before, or black.
  await page.waitForFunction(() => {
    const stage = document.getElementById('stage').getBoundingClientRect();
    const canvas = document.getElementById('picture').getBoundingClientRect();
    const fills = Math.abs(stage.width - canvas.width) <= 1 || Math.abs(stage.height - canvas.height) <= 1;
    const centred = Math.abs(canvas.left - stage.left - (stage.right - canvas.right)) <= 1 &&
                    Math.abs(canvas.top - stage.top - (stage.bottom - canvas.bottom)) <= 1;
    return fills && centred && window.peldo.drawsPending === 0;
  }, {timeout: 2000, polling: 10});
  await page.evaluate(() => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done))));
  const layout = await page.evaluate(() => {
    const ratio = window.devicePixelRatio;
    const rect = (element) => {
      const box = element.getBoundingClientRect();
      return {x: box.left * ratio, y: box.top * ratio, width: box.width * ratio, height: box.height * ratio};
    };
    const canvas = document.getElementById('picture');
    return {ratio, canvas: rect(canvas), stage: rect(document.getElementById('stage')),
            pixels: window.peldo.enlargement,
            rendering: getComputedStyle(canvas).imageRendering};
  });
  const shot = readRgbPng(Buffer.from(await page.screenshot({type: 'png'})));
  return {...layout, shot};
}

// The headless picture at `seconds` of content time (the render tool's screenshot), as RGB.
export function headlessPicture(seconds) {
  const render = process.env.PELDO_RENDER;
  assert.ok(render, 'PELDO_RENDER names the render tool');
  const directory = mkdtempSync(path.join(tmpdir(), 'peldo-web-'));
  try {
    const file = path.join(directory, 'picture.png');
    const result = spawnSync(render, ['screenshot', file, '--at', seconds.toFixed(6)], {encoding: 'utf8'});
    assert.equal(result.status, 0, result.stderr);
    const png = readIndexedPng(readFileSync(file));
    assert.equal(png.width, Width);
    assert.equal(png.height, Height);
    const rgb = new Uint8Array(3 * Width * Height);
    for (let i = 0; i < Width * Height; ++i) {
      rgb.set(png.palette.subarray(3 * png.pixels[i], 3 * png.pixels[i] + 3), 3 * i);
    }
    return rgb;
  } finally {
    rmSync(directory, {recursive: true, force: true});
  }
}

// Along one axis of `shown` screen pixels, where the picture's `size` pixels enlarged by whole
// numbers (the smallest enlargement at least `shown`) and then filtered linearly put each screen
// pixel: the two pixels of the picture under the filter's taps and the second one's weight, 0
// when both taps fall in one pixel of the picture.
function filterTaps(shown, size) {
  const scale = Math.max(1, Math.ceil(shown / size));
  const pixelOf = (enlarged) => Math.min(size - 1, Math.max(0, Math.floor(enlarged / scale)));
  const taps = [];
  for (let i = 0; i < shown; ++i) {
    const at = (i + 0.5) * size * scale / shown - 0.5;  // the centre, in enlarged pixels
    const first = Math.floor(at);
    const a = pixelOf(first), b = pixelOf(first + 1);
    taps.push({a, b, weight: a === b ? 0 : at - first});
  }
  return taps;
}

// Checks the canvas on the screenshot against `truth` (320 x 200 RGB) by the sharp-scaling rule:
// a screen pixel that the filter takes from one pixel of the picture is that pixel exactly, a
// blend of neighbours is within 1 of the filter's value; and the stage around the canvas is
// black. Gives how many screen pixels were each, and the differences found (the first few).
export function checkSharpScaling(shown, truth) {

  const {shot, canvas, stage} = shown;
  const x0 = Math.round(canvas.x), y0 = Math.round(canvas.y);
  const width = Math.round(canvas.width), height = Math.round(canvas.height);
  const across = filterTaps(width, Width), down = filterTaps(height, Height);
  const result = {exact: 0, blended: 0, wrong: 0, letterboxNotBlack: 0, first: []};
  const note = (text) => {
    if (result.first.length < 5) result.first.push(text);
  };
  for (let y = 0; y < height; ++y) {
    const row = down[y];
    for (let x = 0; x < width; ++x) {
      const column = across[x];
      const at = 3 * ((y0 + y) * shot.width + x0 + x);
      const blend = row.weight !== 0 || column.weight !== 0;
      for (let c = 0; c < 3; ++c) {
        const t = (sy, sx) => truth[3 * (sy * Width + sx) + c];
        const upper = t(row.a, column.a) + (t(row.a, column.b) - t(row.a, column.a)) * column.weight;
        const lower = t(row.b, column.a) + (t(row.b, column.b) - t(row.b, column.a)) * column.weight;
        const want = upper + (lower - upper) * row.weight;
        const got = shot.rgb[at + c];
        if (blend ? Math.abs(got - want) > 1 : got !== want) {
          ++result.wrong;
          note(`(${x}, ${y}) channel ${c}: ${got} for ${want.toFixed(2)}`);
          break;
        }
      }
      if (blend) ++result.blended;
      else ++result.exact;
    }
  }
  for (let y = Math.round(stage.y); y < Math.round(stage.y + stage.height); ++y) {
    for (let x = Math.round(stage.x); x < Math.round(stage.x + stage.width); ++x) {
      if (x >= x0 && x < x0 + width && y >= y0 && y < y0 + height) continue;
      const at = 3 * (y * shot.width + x);
      if (shot.rgb[at] || shot.rgb[at + 1] || shot.rgb[at + 2]) {
        ++result.letterboxNotBlack;
        note(`letterbox (${x}, ${y}) is ${[...shot.rgb.subarray(at, at + 3)]}`);
      }
    }
  }
  return result;
}
