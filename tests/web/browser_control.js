// Logs in to the web page in Debian's chromium (headless, through playwright-core) and changes
// the unit from it: a wrong password is refused and the next waits longer, the right one shows
// the controls, and a click on switch 2's left input selects it. web_page.py reads "MARK" lines
// from here (it notes where the card's record stands) and answers "done".
//
//     node browser_control.js BASE_URL PASSWORD
'use strict';
const { chromium } = require('playwright-core');
const readline = require('readline');

const [base, password] = process.argv.slice(2);
const lines = readline.createInterface({ input: process.stdin })[Symbol.asyncIterator]();

async function mark() {
  process.stdout.write('MARK\n');
  const answer = await lines.next();
  if (answer.value !== 'done') throw new Error('no answer to MARK');
}

function fail(message) {
  console.log('FAIL: ' + message);
  process.exitCode = 1;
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
    if (problems.length) fail('the page reported errors: ' + problems.join('; '));
  } finally {
    await browser.close();
  }
})().catch((e) => {
  fail(String(e && e.stack || e));
}).finally(() => process.exit());
