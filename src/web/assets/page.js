'use strict';
// Draws the unit from the state the server pushes over /api/live; after a login, clicks on the
// drawing (or Enter and Space on its focused inputs and labels) and the forms below it change the
// unit through the server's /api/ requests.
(function () {
  const SVG = 'http://www.w3.org/2000/svg';
  // Where each input sits around the common output (centre 94,94), and where its label goes;
  // p is the input's number (1 to 4, the channel's last digit).
  const INPUTS = {
    right: { p: 1, x: 164, y: 94, lx: 150, ly: 80, anchor: 'end' },
    bottom: { p: 2, x: 94, y: 164, lx: 104, ly: 180, anchor: 'start' },
    left: { p: 3, x: 24, y: 94, lx: 38, ly: 80, anchor: 'start' },
    top: { p: 4, x: 94, y: 24, lx: 104, ly: 14, anchor: 'start' },
  };
  const PIN_RADIUS = 10;
  // The arrow ends where its round cap (half its 6-unit width) meets the pin's ring, clear of the
  // connector number inside.
  const ARROW_LENGTH = 70 - PIN_RADIUS - 3;
  const LABEL_NAMES = {
    inputBank: 'input bank name', relay: 'switch name', output: 'output label', outputName: 'output name',
    right: 'right input label', bottom: 'bottom input label', left: 'left input label', top: 'top input label',
  };
  let csrf = null; // the login's token; null while not logged in
  let last = null; // the state last drawn
  let editing = null; // { number, label, from: the element it was opened from } of the label form

  function $(id) {
    return document.getElementById(id);
  }

  // The connector an input reaches, as the window's pins are numbered: 10 s + p, so switch 1's
  // left input is connector 13 and switch 2's top one 24 (the common outputs are C1 to C5).
  function connector(n, input) {
    return 10 * n + INPUTS[input].p;
  }

  function el(name, attributes, parent) {
    const node = document.createElementNS(SVG, name);
    for (const key in attributes) node.setAttribute(key, attributes[key]);
    if (parent) parent.appendChild(node);
    return node;
  }

  function text(id, value) {
    $(id).textContent = value;
  }

  // WCAG's contrast of two colours, 1 to 21, from their relative luminances.
  function contrast(a, b) {
    const luminance = (rgb) => rgb.reduce((sum, c, i) => {
      const v = c / 255;
      return sum + [0.2126, 0.7152, 0.0722][i] * (v <= 0.04045 ? v / 12.92 : Math.pow((v + 0.055) / 1.055, 2.4));
    }, 0);
    const [light, dark] = [luminance(a), luminance(b)].sort((x, y) => y - x);
    return (light + 0.05) / (dark + 0.05);
  }

  // The status bar's colour ("#ff0000"), darkened as far as the page's background (#f4f4f4) needs
  // for text to read at a contrast of 4.5: the window's pure red becomes #ce0000.
  function readable(colour) {
    let rgb = [1, 3, 5].map((i) => parseInt(colour.substr(i, 2), 16));
    if (rgb.some(Number.isNaN)) return '';
    while (contrast(rgb, [0xf4, 0xf4, 0xf4]) < 4.5) rgb = rgb.map((c) => Math.floor(c * 0.9));
    return '#' + rgb.map((c) => c.toString(16).padStart(2, '0')).join('');
  }

  // A POST of JSON with the login's token; resolves to [status, body object], [0, ...] when the
  // unit cannot be reached.
  async function post(path, body) {
    const headers = { 'Content-Type': 'application/json' };
    if (csrf) headers['X-CSRF-Token'] = csrf;
    let response;
    try {
      response = await fetch(path, { method: 'POST', headers, body: JSON.stringify(body || {}), credentials: 'same-origin' });
    } catch (e) {
      return [0, { error: 'The unit cannot be reached' }];
    }
    let answer = {};
    try { answer = await response.json(); } catch (e) { /* an empty or plain-text refusal */ }
    return [response.status, answer];
  }

  // A change: its refusal, or "Done", in the control section's message line.
  async function change(path, body, done) {
    text('control-message', '');
    const [status, answer] = await post(path, body);
    if (status === 401) await refreshSession();
    text('control-message', status === 200 ? (done || '') : (answer.error || 'Refused (' + status + ')'));
    $('control-message').dataset.status = String(status);
    return status === 200;
  }

  function buildSwitch(n) {
    const box = document.createElement('div');
    box.className = 'switch';
    box.id = 'switch-' + n;
    // The bank name heads the switch; it is a button once logged in, which a heading may not be.
    const heading = document.createElement('h3');
    const title = document.createElement('span');
    title.className = 'input-bank label';
    title.dataset.label = 'inputBank';
    heading.appendChild(title);
    box.appendChild(heading);
    const svg = el('svg', { viewBox: '0 0 188 188', role: 'img' }, box);
    el('rect', { class: 'body', x: 14, y: 14, width: 160, height: 160 }, svg);
    for (const name in INPUTS) {
      const p = INPUTS[name];
      el('circle', { class: 'input', 'data-input': name, cx: p.x, cy: p.y, r: PIN_RADIUS }, svg);
      // A screen reader hears the number in the input's own name; clicks go through to the pin.
      el('text', { class: 'pin-number', 'data-pin': name, x: p.x, y: p.y, 'aria-hidden': 'true' }, svg)
        .textContent = String(connector(n, name));
      el('text', { class: 'label', 'data-label': name, x: p.lx, y: p.ly, 'text-anchor': p.anchor }, svg);
    }
    el('line', { class: 'arrow unconfirmed', x1: 94, y1: 94, x2: 94, y2: 94 }, svg);
    el('circle', { class: 'common', cx: 94, cy: 94, r: PIN_RADIUS }, svg);
    el('text', { class: 'pin-number', 'data-pin': 'common', x: 94, y: 94, 'aria-hidden': 'true' }, svg).textContent = 'C' + n;
    el('text', { class: 'relay-label label', 'data-label': 'relay', x: 94, y: 124, 'text-anchor': 'middle' }, svg);
    el('text', { class: 'output-label label', 'data-label': 'output', x: 94, y: 140, 'text-anchor': 'middle' }, svg);
    const output = document.createElement('p');
    output.className = 'output-name label';
    output.dataset.label = 'outputName';
    box.appendChild(output);
    const health = document.createElement('p');
    health.className = 'health';
    box.appendChild(health);
    const reset = document.createElement('button');
    reset.type = 'button';
    reset.className = 'reset';
    reset.textContent = 'Reset counters';
    reset.hidden = true;
    box.appendChild(reset);
    box.addEventListener('click', function (event) {
      if (!csrf) return;
      const target = event.target;
      if (target === reset) {
        change('/api/reset-counters', { switch: n }, 'Counters of switch ' + n + ' reset');
      } else {
        act(n, target);
      }
    });
    // The inputs and labels are no buttons of HTML's: Enter and Space work them as a button's do.
    // Without the default action a Space would scroll the page, and an Enter, once the label
    // editor has the focus, would submit it at once.
    box.addEventListener('keydown', function (event) {
      if (!csrf || (event.key !== 'Enter' && event.key !== ' ') || event.target === reset) return;
      if (act(n, event.target)) event.preventDefault();
    });
    $('switches').appendChild(box);
    return box;
  }

  // A selection or a label edit for an input or a label of switch n; false for anything else.
  function act(n, target) {
    if (!target.dataset) return false;
    if (target.dataset.input) {
      change('/api/select', { switch: n, input: target.dataset.input });
      return true;
    }
    if (target.dataset.label) {
      editLabel(n, target.dataset.label, target);
      return true;
    }
    return false;
  }

  function editLabel(number, label, from) {
    editing = { number, label, from };
    text('label-what', 'Switch ' + number + ', ' + LABEL_NAMES[label]);
    $('label-text').value = last ? last.switches[number - 1].labels[label] : '';
    $('label-form').hidden = false;
    $('label-text').focus();
  }

  // The editor closes, and the focus goes back to the label it was opened on (a keyboard user
  // goes on from there, not from the top of the page).
  function closeLabelEditor() {
    $('label-form').hidden = true;
    if (editing && editing.from && editing.from.isConnected && csrf) editing.from.focus();
  }

  // While logged in the drawing's inputs and labels are buttons: in the Tab order, named for a
  // screen reader. Before, they are a picture, and the keyboard passes them by.
  function setInteractive(box, s) {
    const on = !!csrf;
    box.querySelector('svg').setAttribute('role', on ? 'group' : 'img');
    for (const node of box.querySelectorAll('[data-input], [data-label]')) {
      if (!on) {
        node.removeAttribute('tabindex');
        node.removeAttribute('role');
        node.removeAttribute('aria-label');
        continue;
      }
      node.setAttribute('tabindex', '0');
      node.setAttribute('role', 'button');
      const input = node.dataset.input;
      node.setAttribute('aria-label', input
        ? 'Switch ' + s.number + ', input ' + connector(s.number, input) + ' (' + input + '): ' + s.labels[input] +
          (s.selected === input ? ', selected' : '')
        : (s.labels[node.dataset.label] ? s.labels[node.dataset.label] + ': ' : '') +
          'switch ' + s.number + ', ' + LABEL_NAMES[node.dataset.label] + ', edit');
    }
  }

  // What the drawing of one switch shows, in words: its name as a picture, and as the group of
  // its inputs and labels once logged in.
  function summary(s) {
    if (!INPUTS[s.selected]) return 'Switch ' + s.number + ': no input selected';
    return 'Switch ' + s.number + ': input ' + connector(s.number, s.selected) + ' (' + s.selected + ', ' +
      s.labels[s.selected] + ') selected, ' +
      (s.confirmed ? 'confirmed by its feedback' : 'not confirmed by its feedback');
  }

  function drawSwitch(s) {
    const box = $('switch-' + s.number) || buildSwitch(s.number);
    box.querySelector('svg').setAttribute('aria-label', summary(s));
    box.querySelector('.input-bank').textContent = s.labels.inputBank;
    box.querySelector('.relay-label').textContent = s.labels.relay;
    box.querySelector('.output-label').textContent = s.labels.output;
    box.querySelector('.output-name').textContent = s.labels.outputName;
    for (const name in INPUTS) {
      box.querySelector('[data-label="' + name + '"]').textContent = s.labels[name];
      box.querySelector('[data-input="' + name + '"]').classList.toggle('selected', s.selected === name);
    }
    const arrow = box.querySelector('.arrow');
    const to = INPUTS[s.selected];
    arrow.setAttribute('x2', to ? 94 + (to.x - 94) * ARROW_LENGTH / 70 : 94);
    arrow.setAttribute('y2', to ? 94 + (to.y - 94) * ARROW_LENGTH / 70 : 94);
    arrow.setAttribute('class', 'arrow ' + (s.confirmed ? 'confirmed' : 'unconfirmed'));
    arrow.dataset.selected = s.selected;
    arrow.dataset.confirmed = String(s.confirmed);
    const h = s.health;
    box.querySelector('.health').textContent =
      h.operations + ' operations, ' + h.feedbackErrors + ' feedback errors, ' +
      h.communicationErrors + ' communication errors';
    box.querySelector('.reset').hidden = !csrf;
    setInteractive(box, s);
  }

  function draw(state) {
    last = state;
    text('model', state.model);
    text('id-model', state.model);
    text('id-manufacturer', state.manufacturer);
    text('id-serial', state.serialNumber);
    text('id-description', state.description + (state.simulated ? ' (simulated card)' : ''));
    text('id-version', state.softwareVersion);
    text('id-host', state.hostName);
    text('id-addresses', state.addresses.join(', '));
    text('id-visa', state.visaResources.length ? state.visaResources.join('\n') : 'remote control not listening');
    text('id-remote', state.remoteControl);
    text('status-ready', state.status.ready);
    const status = $('status-text');
    status.textContent = state.status.text;
    status.style.color = readable(state.status.colour);
    status.style.fontWeight = state.status.bold ? 'bold' : 'normal';
    state.switches.forEach(drawSwitch);
    $('control-refusal').hidden = !state.webControl;
    text('control-refusal', state.webControl || '');
    $('local-button').hidden = state.remoteControl === 'local';
    if (document.activeElement !== $('description-text')) $('description-text').value = state.description;
    refreshLogSoon();
  }

  // The session decides what the page offers: a login, the command that sets a password, or control.
  async function refreshSession() {
    let session;
    try {
      session = await (await fetch('/api/session', { credentials: 'same-origin' })).json();
    } catch (e) {
      return; // the unit is not reachable: the page stays as it was, marked stale
    }
    csrf = session.loggedIn ? session.csrf : null;
    document.body.classList.toggle('control', !!csrf);
    $('login-form').hidden = !!csrf || !session.passwordSet;
    $('no-password').hidden = session.passwordSet;
    text('set-command', session.setCommand || '');
    $('logged-in').hidden = !csrf;
    text('client-name', csrf ? 'Logged in (' + session.client + ')' : '');
    $('control').hidden = !csrf;
    if (last) last.switches.forEach(drawSwitch);
    if (csrf) refreshConfigurations();
  }

  async function refreshConfigurations() {
    let list;
    try {
      const response = await fetch('/api/configurations', { credentials: 'same-origin' });
      if (!response.ok) return;
      list = await response.json();
    } catch (e) {
      return;
    }
    const select = $('config-names');
    select.replaceChildren();
    for (const name of list.names) {
      const option = document.createElement('option');
      option.value = option.textContent = name;
      option.selected = name === list.current;
      select.appendChild(option);
    }
  }

  // The log follows the unit's changes, at most once a second, and at once when the filter changes.
  let logTimer = null;
  function refreshLogSoon() {
    if (!logTimer) logTimer = setTimeout(refreshLog, 1000);
  }

  async function refreshLog() {
    clearTimeout(logTimer);
    logTimer = null;
    const query = 'changes=' + $('log-level').value + '&switch=' + $('log-switch').value + '&lines=100';
    let lines;
    try {
      const response = await fetch('/api/log?' + query, { credentials: 'same-origin' });
      if (!response.ok) return;
      lines = (await response.json()).lines;
    } catch (e) {
      return; // the unit is not reachable; the next pushed change fetches the log again
    }
    const list = $('log-lines');
    const follow = list.scrollTop + list.clientHeight >= list.scrollHeight - 4;
    list.replaceChildren();
    for (const line of lines) {
      const item = document.createElement('li');
      item.className = line.level.replace(/ /g, '-');
      item.textContent = line.text;
      list.appendChild(item);
    }
    if (follow) list.scrollTop = list.scrollHeight;
  }

  // Without the live socket the drawing is only the last state the unit pushed: greyed, and said so.
  function markStale(stale) {
    $('switches').classList.toggle('stale', stale);
    $('stale-note').hidden = !stale;
  }

  function connect() {
    const scheme = location.protocol === 'https:' ? 'wss://' : 'ws://';
    const socket = new WebSocket(scheme + location.host + '/api/live');
    const connection = $('connection');
    socket.onopen = function () {
      connection.textContent = 'Live';
      connection.className = 'online';
    };
    socket.onmessage = function (event) {
      draw(JSON.parse(event.data));
      markStale(false);
    };
    socket.onclose = function () {
      connection.textContent = 'Not connected; trying again';
      connection.className = 'offline';
      if (last) markStale(true);
      setTimeout(function () { refreshSession().then(connect); }, 2000);
    };
  }

  $('login-form').addEventListener('submit', async function (event) {
    event.preventDefault();
    const button = $('login-button');
    button.disabled = true;
    text('login-message', 'Checking…');
    const [status, answer] = await post('/api/login', { password: $('login-password').value });
    button.disabled = false;
    $('login-password').value = '';
    text('login-message', status === 200 ? '' : (answer.error || 'Refused (' + status + ')'));
    $('login-message').dataset.status = String(status);
    if (answer.nextDelayMs) $('login-message').dataset.nextDelayMs = String(answer.nextDelayMs);
    await refreshSession();
  });
  $('logout-button').addEventListener('click', async function () {
    await post('/api/logout');
    await refreshSession();
  });
  $('label-form').addEventListener('submit', async function (event) {
    event.preventDefault();
    if (await change('/api/label', { switch: editing.number, label: editing.label, text: $('label-text').value })) {
      closeLabelEditor();
    }
  });
  $('label-cancel').addEventListener('click', closeLabelEditor);
  $('label-form').addEventListener('keydown', function (event) {
    if (event.key !== 'Escape') return;
    event.preventDefault();
    closeLabelEditor();
  });
  $('load-form').addEventListener('submit', function (event) {
    event.preventDefault();
    change('/api/load', { name: $('config-names').value }, 'Loaded ' + $('config-names').value);
  });
  $('save-form').addEventListener('submit', async function (event) {
    event.preventDefault();
    if (await change('/api/save', { name: $('save-name').value }, 'Saved ' + $('save-name').value)) refreshConfigurations();
  });
  $('description-form').addEventListener('submit', function (event) {
    event.preventDefault();
    change('/api/description', { text: $('description-text').value }, 'Description set');
    $('description-text').blur();
  });
  $('local-button').addEventListener('click', function () {
    change('/api/local', {}, 'Local control taken');
  });
  $('log-level').addEventListener('change', refreshLog);
  $('log-switch').addEventListener('change', refreshLog);

  refreshSession().then(connect);
  refreshLog();
})();
