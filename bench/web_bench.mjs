// The web page's benchmark in headless Chromium: the time from page load to the first picture,
// the pictures shown a second and the time of the page's main thread (and of the worker that
// draws the canvas) per animation frame during the plasma, and the size of the site, gzipped.
// Run it after scripts/web --no-serve:
//   node bench/web_bench.mjs [--loads N] [--size WIDTHxHEIGHT] [--gpu]   (5 loads, 1920x1080)
import {readFileSync} from 'node:fs';
import path from 'node:path';
import {gzipSync} from 'node:zlib';
import {GpuCompositing, findChromium, launchBrowser, siteDirectory, siteIsBuilt, startServer} from
    '../tests/web/browser.mjs';

// The plasma runs from 19.25 s to 30.68 s of content time (peldo-render frames --from plasma);
// its middle, after the fade-in, is measured.
const PlasmaFrom = 21000, PlasmaTo = 29000;

const option = (name, fallback) => {
  const at = process.argv.indexOf(name);
  return at > 0 && at + 1 < process.argv.length ? process.argv[at + 1] : fallback;
};
const loads = Number(option('--loads', '5'));
// The page's size in CSS pixels: the picture is drawn at the size it then has on the screen.
const size = /^(\d+)x(\d+)$/.exec(option('--size', '1920x1080'));
if (!size || !(loads >= 1)) {
  console.error('usage: node bench/web_bench.mjs [--loads N] [--size WIDTHxHEIGHT] [--gpu]');
  process.exit(2);
}
const viewport = {width: Number(size[1]), height: Number(size[2])};
// --gpu: Chromium composites on a graphics processor, as a desktop's browser does (SwiftShader's
// here, on the processor but in the GPU process); by default headless Chromium composites in
// software, as a browser does on a machine without one.
const gpu = process.argv.includes('--gpu');
const site = siteDirectory();
if (!siteIsBuilt(site)) {
  console.error(`web_bench: no site in ${site}; build it with scripts/web --no-serve`);
  process.exit(2);
}
const chromium = findChromium();
if (!chromium) {
  console.error('web_bench: no chromium on the PATH');
  process.exit(2);
}

// The milliseconds the page's renderer spent in tasks in a trace: on its main thread and on its
// workers. The page's renderer is the process whose main thread was busiest; a thread's time is
// the union of its events, so that nested ones count once.
function threadsBusy(trace) {
  const names = new Map();
  const spans = new Map();
  for (const e of trace.traceEvents) {
    const thread = `${e.pid}:${e.tid}`;
    if (e.ph === 'M' && e.name === 'thread_name') names.set(thread, e.args.name);
    if (e.ph === 'X' && e.dur > 0) {
      if (!spans.has(thread)) spans.set(thread, []);
      spans.get(thread).push([e.ts, e.ts + e.dur]);
    }
  }
  const union = (list) => {
    list.sort((a, b) => a[0] - b[0]);
    let total = 0, end = -Infinity;
    for (const [a, b] of list) {
      if (b <= end) continue;
      total += b - Math.max(a, end);
      end = b;
    }
    return total / 1000;
  };
  const byProcess = new Map();
  for (const [thread, list] of spans) {
    const [pid] = thread.split(':');
    const name = names.get(thread) || '';
    const kind = name === 'CrRendererMain' ? 'main' : /^DedicatedWorker/.test(name) ? 'worker' : null;
    if (!kind) continue;
    if (!byProcess.has(pid)) byProcess.set(pid, {main: 0, worker: 0});
    byProcess.get(pid)[kind] += union(list);
  }
  return [...byProcess.values()].sort((a, b) => b.main - a.main)[0] || {main: 0, worker: 0};
}

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
const server = await startServer(site);
const browser = await launchBrowser(chromium, gpu ? GpuCompositing : []);
try {
  // From the start of navigation to the first picture on the canvas, in a new page each time.
  const firstPicture = [];
  for (let i = 0; i < loads; ++i) {
    const page = await browser.newPage();
    await page.setViewport(viewport);
    await page.goto(server.url);
    await page.waitForFunction(() => window.peldo.firstPictureAt !== null, {polling: 10});
    firstPicture.push(await page.evaluate(() => window.peldo.firstPictureAt));
    await page.close();
  }

  const page = await browser.newPage();
  await page.setViewport(viewport);
  await page.goto(server.url);
  const shownSize = await page.evaluate(() => {
    const box = document.getElementById('picture').getBoundingClientRect();
    const ratio = window.devicePixelRatio;
    const enlarged = window.peldo.enlargement;
    return `${Math.round(box.width * ratio)} x ${Math.round(box.height * ratio)}` +
           (enlarged ? ` (the canvas ${enlarged.width} x ${enlarged.height})` : '');
  });
  const waitForContent = (at) => page.waitForFunction((t) => window.peldo.contentShown >= t,
                                                      {timeout: 60000, polling: 50}, at);
  const sample = () => page.evaluate(() => ({...window.peldo, output: undefined, picture: undefined,
                                             now: performance.now()}));
  // The threads' time from a trace of the plasma's middle: how long each of the page's threads
  // was busy (its top-level tasks), the main thread and the drawing's worker apart. (The
  // DevTools protocol's own metrics count the worker's tasks with the page's, and taking them
  // can hold the page up.)
  await waitForContent(PlasmaFrom);
  await page.tracing.start({categories: ['toplevel']});
  const from = await sample();
  await page.evaluate(() => { window.peldo.mostBehind = 0; });
  await waitForContent(PlasmaTo);
  const to = await sample();
  const busy = threadsBusy(JSON.parse(Buffer.from(await page.tracing.stop()).toString()));
  const seconds = (to.now - from.now) / 1000;
  const frames = to.animationFrames - from.animationFrames;
  const pictures = to.picturesShown - from.picturesShown;

  const size = (name) => readFileSync(path.join(site, name));
  const gzipped = (name) => gzipSync(size(name), {level: 9}).length;
  const program = gzipped('peldo.js') + gzipped('peldo.wasm');

  const ms = (value) => value.toFixed(1) + ' ms';
  console.log(`page load to first picture: median ${ms(median(firstPicture))} of ${loads} ` +
              `(${firstPicture.map((v) => v.toFixed(0)).join(', ')})`);
  console.log(`plasma: ${(pictures / seconds).toFixed(1)} pictures/s, ${(frames / seconds).toFixed(1)} ` +
              `animation frames/s, ${frames - pictures} frames without a new picture of ${frames}`);
  console.log(`plasma: each picture drawn at most ${ms(to.mostBehind)} behind real time ` +
              '(under 14.3 ms: the refresh real time is in; under 28.5 ms: one refresh behind)');
  console.log(`plasma: main thread ${ms(busy.main / frames)} a frame` +
              (busy.worker ? `, the drawing's worker ${ms(busy.worker / frames)}` : '') +
              `; the page ${viewport.width} x ${viewport.height}, the picture ${shownSize}, ` +
              `composited ${gpu ? 'on the GPU' : 'in software'}`);
  console.log(`site: peldo.js + peldo.wasm ${(program / 1024).toFixed(1)} KiB gzipped ` +
              `(${((size('peldo.js').length + size('peldo.wasm').length) / 1024).toFixed(1)} KiB), ` +
              `index.html ${(gzipped('index.html') / 1024).toFixed(1)} KiB gzipped`);
} finally {
  await browser.close();
  server.stop();
}
