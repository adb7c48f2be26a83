// The web page's test bench: the static site served on the loopback and headless Chromium
// driven through puppeteer-core. Nothing is fetched from anywhere else.
import {spawn, spawnSync} from 'node:child_process';
import {accessSync, constants, existsSync, mkdtempSync, rmSync} from 'node:fs';
import {tmpdir} from 'node:os';
import path from 'node:path';
import puppeteer from 'puppeteer-core';

// The Chromium to drive: PELDO_CHROMIUM, else the first chromium on the PATH; null when none is
// there to run.
export function findChromium() {
  if (process.env.PELDO_CHROMIUM) {
    try {
      accessSync(process.env.PELDO_CHROMIUM, constants.X_OK);
      return process.env.PELDO_CHROMIUM;
    } catch {
      return null;
    }
  }
  for (const name of ['chromium', 'chromium-browser']) {
    const found = spawnSync('sh', ['-c', `command -v ${name}`], {encoding: 'utf8'});
    if (found.status === 0 && found.stdout.trim()) return found.stdout.trim();
  }
  return null;
}

// Serves `directory` with Python's http.server on a free loopback port, as scripts/web does.
export async function startServer(directory) {
  const server = spawn('python3', ['-u', '-m', 'http.server', '--bind', '127.0.0.1',
                                   '--directory', directory, '0'],
                       {stdio: ['ignore', 'pipe', 'pipe']});
  const port = await new Promise((resolve, reject) => {
    let seen = '';
    const timer = setTimeout(() => reject(new Error('the server did not start: ' + seen)), 10000);
    server.stdout.on('data', (chunk) => {
      seen += chunk;
      const match = /port (\d+)/.exec(seen);
      if (match) {
        clearTimeout(timer);
        resolve(Number(match[1]));
      }
    });
    server.on('exit', (code) => reject(new Error(`the server ended (${code}): ${seen}`)));
  });
  server.stderr.resume();
  return {url: `http://127.0.0.1:${port}/`, stop: () => server.kill()};
}

// What makes headless Chromium composite on a graphics processor, as a desktop's browser does,
// where this machine has none: SwiftShader's, on the processor but in the GPU process.
export const GpuCompositing = ['--use-angle=swiftshader', '--enable-unsafe-swiftshader'];

// Headless Chromium on a new empty profile, with nothing that would reach out to the network,
// and `extraArgs`. The sandbox needs a user other than root; as root it is turned off.
export async function launchBrowser(executablePath, extraArgs = []) {
  const profile = mkdtempSync(path.join(tmpdir(), 'peldo-chromium-'));
  const args = ['--disable-background-networking', '--disable-component-update', '--disable-sync',
                '--no-first-run', '--disable-quic', `--user-data-dir=${profile}`, ...extraArgs];
  if (process.getuid && process.getuid() === 0) args.push('--no-sandbox');
  const browser = await puppeteer.launch({executablePath, headless: true, args,
                                          defaultViewport: {width: 960, height: 760}});
  const close = browser.close.bind(browser);
  browser.close = async () => {
    await close();
    rmSync(profile, {recursive: true, force: true});
  };
  return browser;
}

// The built site: PELDO_WEB_DIR, else build/web of this tree, where scripts/web builds it.
export function siteDirectory() {
  const here = path.dirname(new URL(import.meta.url).pathname);
  return process.env.PELDO_WEB_DIR || path.resolve(here, '../../build/web');
}

export function siteIsBuilt(directory) {
  return ['index.html', 'peldo.js', 'peldo.wasm'].every((f) => existsSync(path.join(directory, f)));
}
