// axe-core's checks run in a page under test: the critical and serious problems it finds. The
// page's Content-Security-Policy forbids inline scripts, so axe is not added as a script tag
// (which would be one): its text is evaluated through the browser's DevTools protocol, which the
// policy does not cover, and the page itself stays under its policy while axe looks at it.
'use strict';
const fs = require('fs');

const source = fs.readFileSync(require.resolve('axe-core/axe.min.js'), 'utf8');

// [{id, impact, help, targets}] of the violations rated critical or serious.
async function seriousProblems(page) {
  if (!(await page.evaluate(() => typeof window.axe === 'object'))) await page.evaluate(source);
  const violations = await page.evaluate(async () => (await window.axe.run(document, { resultTypes: ['violations'] })).violations
    .map((v) => ({ id: v.id, impact: v.impact, help: v.help, targets: v.nodes.map((n) => n.target.join(' ')) })));
  return violations.filter((v) => v.impact === 'critical' || v.impact === 'serious');
}

function describe(problems) {
  return problems.map((p) => p.impact + ' ' + p.id + ' (' + p.help + '): ' + p.targets.slice(0, 3).join(', ') +
                           (p.targets.length > 3 ? ' and ' + (p.targets.length - 3) + ' more' : '')).join('; ');
}

module.exports = { seriousProblems, describe };
