// The intro in a web page, in headless Chromium: node tests/web/page_test.mjs CASE
//
// Each case loads the built site (build/web, or PELDO_WEB_DIR) from a static server on the
// loopback and fails when the browser's console shows an error. Without Chromium, puppeteer-core
// or the built site the case is skipped (exit code 77), unless PELDO_REQUIRE_TOOLS is set, as in
// CI, where that is a failure.
import assert from 'node:assert/strict';
import {spawnSync} from 'node:child_process';
import {checkSharpScaling, headlessPicture, screenshot} from './shown_picture.mjs';

const SkipExitCode = 77;
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// The page's own record (window.peldo), without the text the program wrote and the picture.
const pageState = (page) => page.evaluate(() => ({...window.peldo, output: undefined, picture: undefined}));
const waitForPhase = (page, phase, timeout = 15000) =>
  page.waitForFunction((p) => window.peldo.phase === p, {timeout, polling: 20}, phase);
const waitForFirstPicture = (page) =>
  page.waitForFunction(() => window.peldo.firstPictureAt !== null, {timeout: 15000, polling: 10});

// The picture on the canvas, 320 x 200 RGBA as the page draws it, with its content time (ms).
const readPicture = (page) => page.evaluate(() => ({rgba: Array.from(window.peldo.picture),
                                                     content: window.peldo.contentShown}));

// Whether the canvas shows the first pass of the rain: its colours 2 and 10 appear nowhere in
// the title card.
const canvasShowsRain = (page) => page.evaluate(() => {
  const data = window.peldo.picture;
  for (let i = 0; i < data.length; i += 4) {
    if ((data[i] === 0 && data[i + 1] === 170 && data[i + 2] === 0) ||
        (data[i] === 85 && data[i + 1] === 255 && data[i + 2] === 85)) {
      return true;
    }
  }
  return false;
});

// Checks the picture the page shows now: the canvas's box is whole screen pixels, keeps `shape`
// (its width over its height) within one pixel, fills the stage one way and is centred; the canvas
// holds the smallest whole-number enlargement of the picture at least as large; and the
// screenshot is the headless picture of the same moment by the sharp-scaling rule. Gives the box
// and the counts of screen pixels exact and blended.
async function checkShownPicture(page, {shape, what}) {
  // The screenshot shows the picture of the page's state only where no new picture came while it
  // was taken: it is taken again until none did and it shows the picture of its moment, for at
  // most 10 s, and then checked as it is.
  const deadline = Date.now() + 10000;
  let state, shown, result;
  for (;;) {
    state = await pageState(page);
    shown = await screenshot(page);
    const after = await pageState(page);
    if (after.picturesShown !== state.picturesShown && Date.now() < deadline) continue;
    result = checkSharpScaling(shown, headlessPicture((state.contentShown + 7) / 1000));
    if ((result.wrong === 0 && result.letterboxNotBlack === 0) || Date.now() > deadline) break;
  }
  const {canvas, stage, pixels} = shown;
  const label = JSON.stringify({what, canvas, stage, pixels});
  assert.equal(shown.rendering, 'auto', label);
  for (const v of [canvas.x, canvas.y, canvas.width, canvas.height]) {
    assert.ok(Math.abs(v - Math.round(v)) < 0.01, label);
  }
  const box = {width: Math.round(canvas.width), height: Math.round(canvas.height)};
  assert.equal(pixels.width, 320 * Math.ceil(box.width / 320), label);
  assert.equal(pixels.height, 200 * Math.ceil(box.height / 200), label);
  // The stage may end within a screen pixel (a CSS pixel of 1.5 screen pixels): its edges are
  // taken to the nearest.
  assert.ok(Math.abs(box.width - box.height * shape) <= 1, label);
  const room = {width: Math.round(stage.width), height: Math.round(stage.height)};
  assert.ok(room.width - box.width <= 1 || room.height - box.height <= 1, label);
  const [left, top] = [Math.round(canvas.x - stage.x), Math.round(canvas.y - stage.y)];
  assert.ok(Math.abs(left - (room.width - box.width - left)) <= 1, label);
  assert.ok(Math.abs(top - (room.height - box.height - top)) <= 1, label);
  assert.equal(result.wrong, 0, `${label}: ${result.first.join('; ')}`);
  assert.equal(result.letterboxNotBlack, 0, `${label}: ${result.first.join('; ')}`);
  assert.ok(result.exact > 0, label);
  if (box.width % 320 === 0 && box.height % 200 === 0) assert.equal(result.blended, 0, label);
  return {...result, box};
}

// Loads the page at each size in a browser that composites as `compositing` says, ends the run at
// its title card and checks the picture it leaves (checkShownPicture). `drawnIn` is where the
// page must draw the canvas: in a 'worker', or on the 'page' when the browser cannot hand a
// canvas to one.
async function checkShownPictures(openPage, url, {compositing, drawnIn}, sizes) {
  for (const size of sizes) {
    const page = await openPage({ratio: size.ratio, compositing});
    if (drawnIn === 'page') {
      // A browser that cannot hand a canvas to a worker.
      await page.evaluateOnNewDocument(() => {
        delete HTMLCanvasElement.prototype.transferControlToOffscreen;
      });
    }
    // A pixel ratio other than 1 is the browser's own (--force-device-scale-factor): puppeteer's
    // emulated one is not what the page's ResizeObserver reports.
    await page.setViewport({width: size.width, height: size.height, deviceScaleFactor: size.ratio === 1 ? 1 : 0});
    await page.goto(url + size.query);
    await waitForFirstPicture(page);
    await sleep(200);
    await page.keyboard.press('a');
    await waitForPhase(page, 'ended', 2000);
    assert.equal(await page.evaluate(() => window.devicePixelRatio), size.ratio);
    assert.equal((await pageState(page)).drawnIn, drawnIn);
    const result = await checkShownPicture(page, {shape: size.query === '?aspect=square' ? 8 / 5 : 4 / 3,
                                                  what: {size, compositing, drawnIn}});
    console.log(`${size.width} x ${size.height} at ${size.ratio}${size.query}, ${compositing}, ` +
                `drawn in the ${drawnIn}: the picture ${result.box.width} x ${result.box.height}, ` +
                `${result.exact} screen pixels exact, ${result.blended} blended`);
    await page.close();
  }
}

const cases = {
  // The title card on the canvas is the headless host's picture of the same moment, pixel for
  // pixel in 8-bit colour.
  async titleCardIsTheHeadlessPicture({page, url}) {
    await page.goto(url);
    await waitForFirstPicture(page);
    await sleep(300);
    const shown = await readPicture(page);
    assert.ok(shown.content >= 0 && shown.content < 1000, `content time ${shown.content} ms`);
    // The middle of the refresh interval whose picture the canvas shows.
    const expected = headlessPicture((shown.content + 7) / 1000);
    let different = 0, first = null, lit = 0;
    for (let i = 0; i < 320 * 200; ++i) {
      const want = [...expected.subarray(3 * i, 3 * i + 3), 255];
      const got = shown.rgba.slice(4 * i, 4 * i + 4);
      if (want.some((v, k) => v !== got[k])) {
        ++different;
        first ??= `pixel (${i % 320}, ${Math.floor(i / 320)}): ${got} for ${want}`;
      }
      if (want.some((v, k) => k < 3 && v !== 0)) ++lit;
    }
    assert.equal(different, 0, `${different} pixels differ, the first ${first}`);
    assert.ok(lit > 500, `the title card has text (${lit} pixels)`);
  },

  // A key ends the run at the next abort test: the page shows exit 0 and can play again. The
  // key's default action is prevented.
  async keyEndsTheRun({page, url}) {
    await page.goto(url);
    await waitForFirstPicture(page);
    await page.evaluate(() => window.addEventListener('keydown', (e) => {
      window.keyDownPrevented = e.defaultPrevented;
    }, true));
    await page.keyboard.press('a');
    await waitForPhase(page, 'ended', 2000);
    const ended = await pageState(page);
    assert.equal(ended.exitCode, 0);
    assert.ok(ended.lastKeyAt - ended.displayOpenedAt < 1000, 'the key came in the first pause');
    assert.equal(await page.title(), 'peldo \u00b7 exit 0');
    assert.match(await page.$eval('#status', (e) => e.textContent), /exit 0/);
    assert.equal(await page.evaluate(() => window.keyDownPrevented), true);
    // After the run, keys are the browser's again.
    await page.keyboard.press('b');
    assert.equal(await page.evaluate(() => window.keyDownPrevented), false);
    // Play again: the intro starts over at its title card.
    const picturesBefore = ended.picturesShown;
    assert.equal(await page.$eval('#again', (e) => e.hidden), false);
    await page.click('#again');
    await waitForPhase(page, 'running', 2000);
    await page.waitForFunction((n) => window.peldo.picturesShown > n, {timeout: 5000}, picturesBefore);
    const again = await pageState(page);
    assert.ok(again.contentShown < 1000, `the title card again (${again.contentShown} ms)`);
    assert.equal(await page.title(), 'peldo');
  },

  // Shift alone during the title card's first pause cuts it short and does not end the run: the
  // rain follows the key after the four pauses left, not the five.
  async modifierCutsThePause({page, url}) {
    await page.goto(url);
    await waitForFirstPicture(page);
    const opened = await pageState(page);
    await page.keyboard.press('Shift');
    const pressed = await pageState(page);
    const keyAt = pressed.lastKeyAt - pressed.displayOpenedAt;
    assert.ok(keyAt >= 0 && keyAt < 400, `Shift went down ${keyAt} ms into the first pause`);
    let rainAt = null;
    for (const deadline = Date.now() + 8000; Date.now() < deadline; await sleep(15)) {
      if (await canvasShowsRain(page)) {
        rainAt = (await pageState(page)).contentShown;
        break;
      }
    }
    const after = await pageState(page);
    assert.equal(after.phase, 'running');
    assert.equal(after.exitCode, null);
    assert.ok(rainAt !== null, 'the rain began');
    console.log(`Shift at ${keyAt.toFixed(1)} ms; the rain ${(rainAt - keyAt).toFixed(1)} ms later`);
    // Four pauses of 18 ticks take at most 3.96 s; five, from a key before 0.4 s, 4.5 s or more.
    assert.ok(rainAt - keyAt < 4250, `the rain began ${rainAt - keyAt} ms after Shift`);
    assert.ok(opened.picturesShown >= 1);
  },

  // A page without the focus, which keys cannot reach, waits for a click and then starts at
  // the title card.
  async clickToStartWithoutTheFocus({page, url}) {
    await page.evaluateOnNewDocument(() => {
      Document.prototype.hasFocus = () => false;
    });
    await page.goto(url);
    await waitForPhase(page, 'waiting', 10000);
    assert.equal(await page.$eval('#start', (e) => e.hidden ? '' : e.textContent), 'click to start');
    await sleep(300);
    assert.equal((await pageState(page)).firstPictureAt, null, 'nothing runs before the click');
    await page.click('#start');
    await waitForFirstPicture(page);
    const started = await pageState(page);
    assert.equal(started.phase, 'running');
    assert.ok(started.contentShown < 1000, `the title card (${started.contentShown} ms)`);
    assert.equal(await page.$eval('#start', (e) => e.hidden), true);
  },

  // ?speed=max runs the whole intro to its end within 20 s.
  async maxSpeedRunsToTheEnd({page, url}) {
    const start = Date.now();
    await page.goto(url + '?speed=max');
    await waitForPhase(page, 'ended', 20000);
    const ended = await pageState(page);
    assert.equal(ended.exitCode, 0);
    console.log(`the whole run took ${Date.now() - start} ms`);
    assert.ok(Date.now() - start < 20000);
    // The greetings card is the last picture: its seven pauses come last.
    assert.ok(ended.contentShown > 10000, `the last picture at ${ended.contentShown} ms`);
  },

  // Where no canvas can be had, the page shows the fatal error's report as the program writes
  // it, waits for a key, and ends with exit 255.
  async noCanvasIsTheFatalError({page, url}) {
    await page.evaluateOnNewDocument(() => {
      HTMLCanvasElement.prototype.getContext = () => null;
    });
    await page.goto(url);
    await page.waitForFunction(() => window.peldo.output.includes('Hit any key'), {timeout: 10000});
    const report = await page.evaluate(() => window.peldo.output);
    assert.match(report, /^\nIllegal function call in module PELDO {4}at address [0-9A-F]{4}:[0-9A-F]{4}\n\nHit any key to return to system$/);
    assert.equal(await page.$eval('#console', (e) => e.hidden), false);
    assert.equal((await pageState(page)).phase, 'running');
    await sleep(200);
    await page.keyboard.press('Space');
    await waitForPhase(page, 'ended', 2000);
    assert.equal((await pageState(page)).exitCode, 255);
    assert.equal(await page.evaluate(() => window.peldo.output), report + '\n');
    assert.equal(await page.title(), 'peldo \u00b7 exit 255');
  },

  // A setting the program does not accept is named as peldo names it in the same environment
  // setting, with the same message, and the run ends before it starts, with exit 2; an empty one
  // is the default.
  async badSettingsAreNamed({page, url}) {
    const peldo = process.env.PELDO;
    assert.ok(peldo, 'PELDO names the program');
    const settings = [
      {speed: '0'}, {speed: 'fast'}, {aspect: 'wide'}, {aspect: 'SQUARE', speed: 'max'},
      {speed: '-1', aspect: 'wide'},
    ];
    for (const setting of settings) {
      const environment = {...process.env};
      const query = new URLSearchParams();
      for (const [name, value] of Object.entries(setting)) {
        environment[`PELDO_${name.toUpperCase()}`] = value;
        query.set(name, value);
      }
      const native = spawnSync(peldo, [], {env: environment, encoding: 'utf8', timeout: 10000});
      assert.equal(native.status, 2, native.stderr);
      await page.goto(`${url}?${query}`);
      await waitForPhase(page, 'ended', 10000);
      const ended = await pageState(page);
      assert.equal(ended.exitCode, 2, JSON.stringify(setting));
      assert.equal(ended.firstPictureAt, null, 'nothing was drawn');
      assert.equal(await page.evaluate(() => window.peldo.output), native.stderr);
      console.log(`?${query}: ${native.stderr.trim()}`);
    }
    await page.goto(url + '?aspect=&speed=');
    await waitForFirstPicture(page);
    assert.equal((await pageState(page)).phase, 'running');
  },

  // The picture fills the page in its shape, within a pixel, centred on black, and is sharp: the
  // screenshot is the headless picture by the sharp-scaling rule at every size, at pixel ratios
  // that are not whole numbers too, where the browser composites on the processor (as headless
  // Chromium does by default) and on a graphics processor (SwiftShader's, here).
  async pictureIsSharpInItsShape({openPage, url}) {
    const sizes = [
      // the page in CSS pixels, its pixel ratio, the setting
      {width: 960, height: 760, ratio: 1, query: ''},                  // 960 x 720: 3 across, 3.6 down
      {width: 1366, height: 768, ratio: 1, query: ''},                 // 989 x 742, the height filled
      {width: 500, height: 900, ratio: 1, query: ''},                  // 500 x 375, the width filled
      {width: 960, height: 626, ratio: 1, query: '?aspect=square'},    // 960 x 600: 3 x 3, no blend
      {width: 400, height: 300, ratio: 1, query: ''},                  // under twice the picture
      {width: 1000, height: 700, ratio: 1.25, query: ''},
      {width: 777, height: 555, ratio: 1.5, query: '?aspect=square'},
    ];
    await checkShownPictures(openPage, url, {compositing: 'software', drawnIn: 'worker'}, sizes);
    await checkShownPictures(openPage, url, {compositing: 'gpu', drawnIn: 'worker'}, sizes);
    // Where the browser cannot hand the canvas to a worker, the page's thread draws it alike.
    await checkShownPictures(openPage, url, {compositing: 'software', drawnIn: 'page'},
                             [sizes[1], sizes[3], sizes[5]]);
  },

  // Alt+Enter, the button "fullscreen" and a double-click on the picture each toggle the stage's
  // fullscreen, where the picture fills the screen in its shape, sharp; none of them ends the run,
  // and a run that ends leaves fullscreen, so that its exit code and "play again" show.
  async fullscreenByKeyButtonAndDoubleClick({page, url}) {
    await page.setViewport({width: 1024, height: 768});
    // The pictures are checked while the run goes on, in fullscreen by the button and back by a
    // double-click, which are no keys to the intro: at a tenth of the pace the title card stands
    // still from its first refresh (content time 14 ms) for 50 s, so that the screenshot shows the
    // picture of the content time read before it, however slowly the browser takes it. Alt+Enter
    // comes after them: Alt alone cuts a pause short, and the run goes on to the rain.
    await page.goto(url + '?speed=0.1');
    await page.waitForFunction(() => window.peldo.contentShown > 20, {timeout: 15000, polling: 20});
    const fullscreen = () => page.evaluate(() => document.fullscreenElement?.id ?? null);
    const waitForFullscreen = (id) => page.waitForFunction(
        (want) => (document.fullscreenElement?.id ?? null) === want, {timeout: 2000, polling: 20}, id);
    const altEnter = async () => {
      await page.keyboard.down('Alt');
      await page.keyboard.press('Enter');
      await page.keyboard.up('Alt');
    };
    await page.click('#fullscreen');
    await waitForFullscreen('stage');
    const full = await checkShownPicture(page, {shape: 4 / 3, what: 'fullscreen by the button'});
    const screenSize = await page.evaluate(() => [innerWidth, innerHeight]);
    console.log(`fullscreen: the picture ${full.box.width} x ${full.box.height} on ${screenSize.join(' x ')}`);
    assert.deepEqual([full.box.width, full.box.height], [1024, 768]);
    await page.click('#picture', {clickCount: 2});
    await waitForFullscreen(null);
    await checkShownPicture(page, {shape: 4 / 3, what: 'back from fullscreen by a double-click'});
    await altEnter();
    await waitForFullscreen('stage');
    await altEnter();
    await waitForFullscreen(null);
    await page.click('#picture', {clickCount: 2});
    await waitForFullscreen('stage');
    const running = await pageState(page);
    assert.equal(running.phase, 'running');
    assert.equal(running.exitCode, null);
    await page.keyboard.press('a');
    await waitForPhase(page, 'ended', 2000);
    await waitForFullscreen(null);
    assert.equal((await pageState(page)).exitCode, 0);
    assert.equal(await page.$eval('#again', (e) => e.hidden), false);
    assert.equal(await fullscreen(), null);
  },

  // A hidden page pauses the run where it is; shown again, the run takes up from there without
  // catching up on the hidden time.
  async hiddenPagePauses({page, url, browser}) {
    await page.goto(url);
    await page.waitForFunction(() => window.peldo.contentShown > 6000, {timeout: 15000, polling: 20});
    const before = await pageState(page);
    const other = await browser.newPage();
    await other.bringToFront();
    assert.equal(await page.evaluate(() => document.hidden), true);
    await sleep(3000);
    const hidden = await pageState(page);
    await page.bringToFront();
    await sleep(300);
    const after = await pageState(page);
    assert.equal(after.phase, 'running');
    // The run moved on by about the time it was shown, not by the three seconds it was hidden.
    const moved = after.contentShown - before.contentShown;
    console.log(`hidden for 3 s; the run moved on ${moved.toFixed(1)} ms`);
    assert.ok(moved < 1500, `the run moved on ${moved} ms`);
    assert.ok(hidden.contentShown - before.contentShown < 500, 'no picture came while hidden');
    await other.close();
  },
};

async function main() {
  const name = process.argv[2];
  if (!cases[name]) {
    console.error(`page_test: no case '${name}'; the cases: ${Object.keys(cases).join(', ')}`);
    return 2;
  }
  const missing = (why) => {
    console.error(`page_test ${name}: ${why}`);
    return process.env.PELDO_REQUIRE_TOOLS ? 1 : SkipExitCode;
  };
  let bench;
  try {
    bench = await import('./browser.mjs');
  } catch (error) {
    return missing(`puppeteer-core cannot be loaded (npm ci installs it): ${error.message}`);
  }
  const chromium = bench.findChromium();
  if (!chromium) return missing('no chromium on the PATH (scripts/install-deps --web installs it)');
  const site = bench.siteDirectory();
  if (!bench.siteIsBuilt(site)) return missing(`no site in ${site} (scripts/web --no-serve builds it)`);

  const server = await bench.startServer(site);
  const browser = await bench.launchBrowser(chromium);
  // Browsers of other pixel ratios, or compositing on a graphics processor, started when a case
  // asks for a page in one.
  const browsers = new Map([['1 software', browser]]);
  const errors = [];
  const openPage = async ({ratio = 1, compositing = 'software'} = {}) => {
    const key = `${ratio} ${compositing}`;
    if (!browsers.has(key)) {
      const args = [`--force-device-scale-factor=${ratio}`];
      if (compositing === 'gpu') args.push(...bench.GpuCompositing);
      browsers.set(key, await bench.launchBrowser(chromium, args));
    }
    const page = await browsers.get(key).newPage();
    page.on('console', (message) => {
      if (message.type() === 'error') errors.push(message.text());
    });
    page.on('pageerror', (error) => errors.push(error.message));
    return page;
  };
  try {
    const page = await openPage();
    await cases[name]({page, url: server.url, browser, openPage});
    assert.deepEqual(errors, [], 'the browser console shows errors');
    console.log(`page_test ${name}: passed`);
    return 0;
  } catch (error) {
    console.error(`page_test ${name}: ${error.stack || error}`);
    return 1;
  } finally {
    for (const b of browsers.values()) await b.close();
    server.stop();
  }
}

process.exit(await main());
