// The live view in a real browser: frames arrive and change, Width set
// through the page changes the image, a command button runs, a snapshot
// downloads as a PNG of the frame's size; then a screenshot for the README.
//   node live_view.mjs URL SCREENSHOT USER-DATA-DIR CHROMIUM
import { chromium } from 'playwright-core';
import { readFileSync } from 'node:fs';

const [url, screenshot, userDataDir, executablePath] = process.argv.slice(2);
const context = await chromium.launchPersistentContext(userDataDir, {
  executablePath,
  headless: true,
  acceptDownloads: true,
  bypassCSP: true, // for the test's own evaluations; the page keeps its policy otherwise
  viewport: { width: 1280, height: 760 },
  args: ['--headless', '--disable-gpu', '--disable-quic', '--no-first-run',
         '--disable-background-networking', '--disable-component-update', '--disable-sync'],
});
context.setDefaultTimeout(60000); // a hang guard, not a measure
const page = await context.newPage();
const errors = [];
page.on('pageerror', (error) => errors.push(error.message));
let failures = 0;
function check(ok, what) {
  console.log((ok ? 'ok   ' : 'FAIL ') + what);
  if (!ok) failures++;
}

async function frameId() {
  await page.waitForFunction(() => document.getElementById('image').dataset.frameId);
  return page.$eval('#image', (c) => c.dataset.frameId);
}
async function waitRunning(running) {
  await page.waitForFunction((r) => document.body.dataset.running === String(r), running);
}
async function setWidth(width) {
  await page.click('#stop');
  await waitRunning(false);
  const input = page.locator('#tree [data-name="Width"] input');
  await input.fill(String(width));
  await input.press('Enter');
  await page.waitForFunction((w) => {
    const i = document.querySelector('#tree [data-name="Width"] input');
    return i && i.value === String(w);
  }, width);
  await page.click('#start');
  await waitRunning(true);
  await page.waitForFunction((w) => document.getElementById('image').dataset.width === String(w),
                             width);
}

try {
  await page.goto(url);
  check(!new URL(page.url()).search.includes('token'), 'the token leaves the address bar');
  const first = await frameId();
  await page.waitForFunction((id) => document.getElementById('image').dataset.frameId !== id, first);
  const second = await frameId();
  check(first !== second, `two frames decoded: IDs ${first} and ${second}`);

  await setWidth(320);
  check(await page.$eval('#image', (c) => c.width) === 320, 'the image follows Width=320');

  await page.waitForFunction(() => document.body.dataset.tree === 'ready');
  const row = page.locator('#tree [data-name="TriggerSoftware"]');
  await row.locator('button').click();
  await page.waitForFunction(() =>
    document.querySelector('#tree [data-name="TriggerSoftware"] .error').textContent === 'executed');
  check(true, 'the command button executes TriggerSoftware');

  const [download] = await Promise.all([page.waitForEvent('download'), page.click('#snapshot')]);
  const png = readFileSync(await download.path());
  const signature = png.subarray(0, 8).toString('hex') === '89504e470d0a1a0a';
  const width = png.readUInt32BE(16), height = png.readUInt32BE(20);
  check(signature && width === 320 && height === 480,
        `the snapshot is a PNG of ${width}x${height}`);

  await setWidth(640);
  await page.waitForFunction(() => Number(document.getElementById('image').dataset.shown) > 2);
  await page.screenshot({ path: screenshot });
  check(errors.length === 0, 'no script errors' + (errors.length ? ': ' + errors.join('; ') : ''));
} catch (error) {
  check(false, error.message);
} finally {
  await context.close();
}
process.exit(failures === 0 ? 0 : 1);
