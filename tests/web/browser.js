// Drives the web page in Debian's chromium (headless, through playwright-core): the five
// switches are drawn, and a selection over SCPI turns the page's arrow. The SCPI commands go
// through web_page.py, which reads "SCPI <command>" lines from here and answers "done"; it
// stops the server on "STOP" and starts it again on the same web port on "START".
//
//     node browser.js BASE_URL SCREENSHOT_PATH
'use strict';
const { chromium } = require('playwright-core');
const readline = require('readline');
const axe = require('./axe.js');

const [base, screenshot] = process.argv.slice(2);
const lines = readline.createInterface({ input: process.stdin })[Symbol.asyncIterator]();

async function ask(line) {
  process.stdout.write(line + '\n');
  const answer = await lines.next();
  if (answer.value !== 'done') throw new Error('no answer to ' + line);
}

async function scpi(command) {
  await ask('SCPI ' + command);
}

function fail(message) {
  console.log('FAIL: ' + message);
  process.exitCode = 1;
}

// One check whose failure (a wait that timed out among them) leaves the next checks to run.
async function check(what, body) {
  try {
    await body();
  } catch (e) {
    fail(what + ': ' + String(e && e.message || e));
  }
}

(async () => {
  const browser = await chromium.launch({ executablePath: '/usr/bin/chromium', headless: true });
  try {
    const page = await browser.newPage({ viewport: { width: 1100, height: 760 } });
    const problems = [];
    // Errors in the console count while the unit is up: once it is stopped, the browser reports
    // each refused connection there.
    let unitUp = true;
    page.on('console', (m) => { if (m.type() === 'error' && unitUp) problems.push(m.text()); });
    page.on('pageerror', (e) => problems.push(String(e)));
    await page.goto(base + '/', { waitUntil: 'load' });

    // The five switches, drawn from the pushed state, each with its bank label.
    await page.waitForSelector('#connection.online', { timeout: 10000 });
    // (waitForFunction would evaluate strings, which the page's CSP rightly forbids.)
    await page.waitForSelector('#switch-5 .arrow[data-selected]', { state: 'attached', timeout: 10000 });
    const drawn = await page.locator('.switch .arrow[data-selected]').count();
    if (drawn !== 5) fail(drawn + ' switches drawn');
    for (let n = 1; n <= 5; ++n) {
      const bank = await page.textContent('#switch-' + n + ' .input-bank');
      if (bank !== 'INPUT BANK ' + n) fail('switch ' + n + ' shows bank label ' + JSON.stringify(bank));
    }

    // Each pin names its connector as the window's pins do: switch s, input p (right 1, bottom 2,
    // left 3, top 4) is connector 10 s + p (switch 1's left input is pin 13, switch 2's top pin
    // 24); the common output is C1 to C5.
    const CHANNEL = { right: 1, bottom: 2, left: 3, top: 4 };
    await check('connector numbers', async () => {
      const pins = await page.evaluate(() => Array.from(document.querySelectorAll('.switch .pin-number'),
                                                        (t) => t.closest('.switch').id + ' ' + t.dataset.pin + ' ' + t.textContent));
      const wantedPins = [];
      for (let n = 1; n <= 5; ++n) {
        for (const input in CHANNEL) wantedPins.push('switch-' + n + ' ' + input + ' ' + (10 * n + CHANNEL[input]));
        wantedPins.push('switch-' + n + ' common C' + n);
      }
      if (JSON.stringify(pins.sort()) !== JSON.stringify(wantedPins.sort())) {
        fail('the pins show ' + JSON.stringify(pins) + ', not the window\'s connector numbers');
      }
    });

    // Without a password the page changes nothing, but the SCPI port takes commands without one:
    // the page must not say that control is off.
    await check('the message without a password', async () => {
      const noPassword = await page.textContent('#no-password');
      if (!(await page.isVisible('#no-password')) || /control is off/i.test(noPassword) ||
          !/SCPI/.test(noPassword) || !/tqm540-server --set-web-password/.test(noPassword)) {
        fail('without a password the page says ' + JSON.stringify(noPassword));
      }
    });

    // A selection over SCPI turns switch 2's arrow: the time from sending the command to the
    // page's change, read in the page by a mutation observer (same wall clock as here).
    // Channel 2NN: switch 2, input NN in the order right, bottom, left, top.
    const inputs = ['left', 'top', 'bottom', 'right'];
    const latencies = [];
    for (let i = 0; i < 8; ++i) {
      const input = inputs[i % 4];
      await page.evaluate((wanted) => {
        const arrow = document.querySelector('#switch-2 .arrow');
        window.turned = new Promise((resolve) => {
          new MutationObserver((records, observer) => {
            if (arrow.dataset.selected === wanted) {
              observer.disconnect();
              resolve(Date.now());
            }
          }).observe(arrow, { attributes: true });
        });
      }, input);
      const sent = Date.now();
      await scpi('ROUT:CLOS (@20' + CHANNEL[input] + ')');
      const turnedAt = await Promise.race([
        page.evaluate(() => window.turned),
        new Promise((resolve, reject) => setTimeout(() => reject(new Error('the arrow did not turn to ' + input)), 5000)),
      ]);
      latencies.push(turnedAt - sent);
      // The readback confirms it: the arrow turns green.
      await page.waitForSelector('#switch-2 .arrow.confirmed[data-selected="' + input + '"]', { state: 'attached', timeout: 5000 });
    }
    latencies.sort((a, b) => a - b);
    console.log('latency from ROUT:CLOS sent to the arrow turned, ms: min ' + latencies[0] + ', median ' +
                latencies[Math.floor(latencies.length / 2)] + ', max ' + latencies[latencies.length - 1] +
                ' (' + latencies.length + ' selections; each includes the 100 ms coil pulse)');

    // The log opens on "Changes and errors": the selections show, the card calls that answered 0
    // do not.
    await check('the log\'s first filter', async () => {
      if (await page.inputValue('#log-level') !== '1') fail('the log opens on filter ' + await page.inputValue('#log-level'));
      await page.locator('#log-lines li', { hasText: 'Switch 2: input' }).first().waitFor({ state: 'attached', timeout: 5000 });
      const cardCalls = await page.locator('#log-lines li.card-call').count();
      if (cardCalls) fail('the log shows ' + cardCalls + ' card calls at its first filter');
    });

    // axe-core finds no critical or serious problem on the page as a visitor sees it.
    await check('axe-core', async () => {
      const axeProblems = await axe.seriousProblems(page);
      console.log('axe-core: ' + axeProblems.length + ' critical or serious problems' +
                  (axeProblems.length ? ': ' + axe.describe(axeProblems) : ''));
      if (axeProblems.length) fail('axe-core: ' + axe.describe(axeProblems));
    });

    await page.screenshot({ path: screenshot, fullPage: true });

    // On a phone (390 CSS pixels wide) nothing makes the page wider than the screen.
    await check('a phone\'s width', async () => {
      const phone = await browser.newPage({ viewport: { width: 390, height: 844 } });
      await phone.goto(base + '/', { waitUntil: 'load' });
      await phone.waitForSelector('#switch-5 .arrow[data-selected]', { state: 'attached', timeout: 10000 });
      const phoneWidth = await phone.evaluate(() => document.documentElement.scrollWidth);
      if (phoneWidth > 390) fail('at 390 px the page is ' + phoneWidth + ' px wide');
      await phone.close();
    });

    // While the server is down the drawing is marked as the last state known, and once the server
    // is back the page follows it again.
    unitUp = false;
    await ask('STOP');
    await check('the drawing while the unit is down', async () => {
      await page.waitForSelector('#switches.stale', { state: 'attached', timeout: 10000 });
      const note = await page.locator('#stale-note');
      if (!(await note.isVisible()) || !/connection lost/i.test(await note.textContent())) {
        fail('the stale drawing says ' + JSON.stringify(await note.textContent()));
      }
    });
    await ask('START');
    await check('the drawing once the unit is back', async () => {
      await page.waitForSelector('#connection.online', { timeout: 15000 });
      await page.waitForSelector('#switches:not(.stale)', { state: 'attached', timeout: 5000 });
      if (await page.isVisible('#stale-note')) fail('the stale note stays after the server came back');
    });
    if (problems.length) fail('the page reported errors: ' + problems.join('; '));
  } finally {
    await browser.close();
  }
})().catch((e) => {
  fail(String(e && e.stack || e));
}).finally(() => process.exit());
