// Logs in to the web page in Debian's chromium (headless, through playwright-core) and changes
// the unit from it: a wrong password is refused and the next waits longer, the right one shows
// the controls, a click on switch 2's left input selects it, and the keyboard alone reaches every
// control, selects inputs and edits labels. web_page.py reads "MARK" lines from here (it notes
// where the card's record stands, before each selection) and "STOP" (it stops the server), and
// answers "done".
//
//     node browser_control.js BASE_URL PASSWORD
'use strict';
const { chromium } = require('playwright-core');
const readline = require('readline');
const axe = require('./axe.js');

const [base, password] = process.argv.slice(2);
const lines = readline.createInterface({ input: process.stdin })[Symbol.asyncIterator]();

async function ask(line) {
  process.stdout.write(line + '\n');
  const answer = await lines.next();
  if (answer.value !== 'done') throw new Error('no answer to ' + line);
}

async function mark() {
  await ask('MARK');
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
    const page = await browser.newPage({ viewport: { width: 1100, height: 900 } });
    const problems = [];
    page.on('pageerror', (e) => problems.push(String(e)));
    await page.goto(base + '/', { waitUntil: 'load' });
    await page.waitForSelector('#connection.online', { timeout: 10000 });
    await page.waitForSelector('#login-form:not([hidden])', { timeout: 10000 });
    if (await page.isVisible('#control')) fail('the controls show before a login');

    // Two wrong passwords: each refused, the wait the second earned longer than the first's.
    const waits = [];
    for (let i = 0; i < 2; ++i) {
      await page.fill('#login-password', 'not the password ' + i);
      await page.click('#login-button');
      await page.waitForSelector('#login-message[data-status="401"][data-next-delay-ms="' + (500 << i) + '"]',
                                 { state: 'attached', timeout: 10000 });
      waits.push(Number(await page.getAttribute('#login-message', 'data-next-delay-ms')));
      await page.evaluate(() => { document.getElementById('login-message').dataset.status = ''; });
    }
    if (!(waits[1] > waits[0])) fail('the waits after failed logins did not grow: ' + waits.join(', '));
    if (await page.isVisible('#control')) fail('the controls show after a wrong password');

    // The right one: the controls show, and a click on an input selects it.
    await page.fill('#login-password', password);
    await page.click('#login-button');
    await page.waitForSelector('#control:not([hidden])', { timeout: 10000 });
    await page.waitForSelector('#logged-in:not([hidden])', { timeout: 1000 });
    await mark();
    await page.click('#switch-2 circle[data-input="left"]');
    await page.waitForSelector('#switch-2 .arrow[data-selected="left"]', { state: 'attached', timeout: 5000 });
    // The change's answer: done, or the card's complaint (the stand-in card confirms nothing).
    await page.waitForSelector('#control-message[data-status]', { state: 'attached', timeout: 5000 });
    console.log('after the click: ' + await page.getAttribute('#control-message', 'data-status') + ' ' +
                await page.textContent('#control-message'));

    // The keyboard alone: Tab from the top of the page reaches every control, the drawing's
    // inputs and labels among them, and each shows where the focus is.
    await check('Tab through the page', async () => {
      const controls = await page.evaluate(() => {
        const all = Array.from(document.querySelectorAll(
          'a[href], button, input, select, .switch [data-input], .switch [data-label]'))
          .filter((e) => e.getClientRects().length > 0);
        return all.map((e, i) => {
          e.dataset.tabProbe = String(i);
          const where = e.closest('.switch');
          return (where ? where.id + ' ' : '') + (e.dataset.input ? 'input ' + e.dataset.input :
            e.dataset.label ? 'label ' + e.dataset.label : e.id || e.tagName.toLowerCase() + ' ' + e.textContent.trim());
        });
      });
      await page.evaluate(() => document.activeElement && document.activeElement.blur());
      const reached = new Set();
      const unmarked = new Set();
      for (let i = 0; i < controls.length + 20; ++i) {
        await page.keyboard.press('Tab');
        const focused = await page.evaluate(() => {
          const e = document.activeElement;
          if (!e || e === document.body || !e.dataset.tabProbe) return null;
          const style = getComputedStyle(e);
          return { probe: Number(e.dataset.tabProbe), outlined: style.outlineStyle !== 'none' && parseFloat(style.outlineWidth) >= 1 };
        });
        if (!focused) continue;
        if (reached.has(focused.probe)) break;
        reached.add(focused.probe);
        if (!focused.outlined) unmarked.add(controls[focused.probe]);
      }
      const missed = controls.filter((name, i) => !reached.has(i));
      if (missed.length) fail('Tab never reaches ' + missed.length + ' of ' + controls.length + ' controls: ' + missed.join(', '));
      if (unmarked.size) fail('no focus outline on ' + Array.from(unmarked).join(', '));
    });

    // Enter and Space select an input, as a click does (web_page.py checks the coils).
    await check('selections by keyboard', async () => {
      for (const [where, key] of [['#switch-4 [data-input="bottom"]', 'Enter'], ['#switch-3 [data-input="top"]', ' ']]) {
        await page.evaluate(() => { delete document.getElementById('control-message').dataset.status; });
        await mark();
        await page.focus(where);
        await page.keyboard.press(key === ' ' ? 'Space' : key);
        const input = where.match(/"(\w+)"/)[1];
        await page.waitForSelector(where.slice(0, 9) + ' .arrow[data-selected="' + input + '"]', { state: 'attached', timeout: 5000 });
        await page.waitForSelector('#control-message[data-status]', { state: 'attached', timeout: 5000 });
      }
    });

    // A label edited by keyboard: Enter opens the editor on the label's text, Enter sets it, and
    // the focus goes back to the label.
    await check('a label set by keyboard', async () => {
      const topLabel = '#switch-2 [data-label="top"]';
      await page.focus(topLabel);
      await page.keyboard.press('Enter');
      await page.waitForSelector('#label-form:not([hidden])', { timeout: 2000 });
      if (!(await page.evaluate(() => document.activeElement.id === 'label-text'))) fail('the label editor does not take the focus');
      if (await page.inputValue('#label-text') !== 'LABEL') fail('the editor opens on ' + JSON.stringify(await page.inputValue('#label-text')));
      await page.keyboard.press('Control+A');
      await page.keyboard.type('Antenna 2');
      await page.keyboard.press('Enter');
      await page.locator(topLabel, { hasText: 'Antenna 2' }).waitFor({ state: 'attached', timeout: 5000 });
      await page.waitForSelector('#label-form[hidden]', { state: 'attached', timeout: 2000 });
      if (!(await page.evaluate((s) => document.activeElement === document.querySelector(s), topLabel))) {
        fail('after a label was set the focus is not on it');
      }
    });

    // Space opens it on another label; Escape leaves the label as it was.
    await check('a label edit cancelled, and axe-core', async () => {
      const outputName = '#switch-2 [data-label="outputName"]';
      await page.focus(outputName);
      await page.keyboard.press('Space');
      await page.waitForSelector('#label-form:not([hidden])', { timeout: 2000 });
      await page.keyboard.type(' changed');

      // axe-core finds no critical or serious problem with the controls and the label editor open.
      const axeProblems = await axe.seriousProblems(page);
      console.log('axe-core, logged in: ' + axeProblems.length + ' critical or serious problems' +
                  (axeProblems.length ? ': ' + axe.describe(axeProblems) : ''));
      if (axeProblems.length) fail('axe-core, logged in: ' + axe.describe(axeProblems));

      await page.keyboard.press('Escape');
      await page.waitForSelector('#label-form[hidden]', { state: 'attached', timeout: 2000 });
      if (await page.textContent(outputName) !== 'OUTPUT 2') fail('Escape left the output name ' + JSON.stringify(await page.textContent(outputName)));
      if (!(await page.evaluate((s) => document.activeElement === document.querySelector(s), outputName))) {
        fail('after Escape the focus is not on the label');
      }
    });

    // On a phone (390 CSS pixels wide) the controls fit the screen as well.
    await check('the width on a phone', async () => {
      await page.setViewportSize({ width: 390, height: 844 });
      const phoneWidth = await page.evaluate(() => document.documentElement.scrollWidth);
      if (phoneWidth > 390) fail('logged in, at 390 px the page is ' + phoneWidth + ' px wide');
    });

    // The server goes away: the drawing is marked stale, and the page, once it has asked the
    // unit for its session in vain (twice: the first answer has been dealt with by the second
    // try, 2 s later), does not claim that no password is set.
    await check('the page while the unit is down', async () => {
      let failedAsks = 0;
      const askedTwice = new Promise((resolve) => page.on('requestfailed', (request) => {
        if (request.url().endsWith('/api/session') && ++failedAsks === 2) resolve();
      }));
      await ask('STOP');
      await page.waitForSelector('#switches.stale', { state: 'attached', timeout: 10000 });
      await Promise.race([askedTwice, new Promise((resolve, reject) => setTimeout(
        () => reject(new Error('the page did not ask for its session twice')), 15000))]);
      if (await page.isVisible('#no-password')) fail('while the unit is unreachable the page says no password is set');
    });

    if (problems.length) fail('the page reported errors: ' + problems.join('; '));
  } finally {
    await browser.close();
  }
})().catch((e) => {
  fail(String(e && e.stack || e));
}).finally(() => process.exit());
