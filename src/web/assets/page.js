'use strict';
// Draws the unit from the state the server pushes over /api/live; the page changes nothing.
(function () {
  const SVG = 'http://www.w3.org/2000/svg';
  // Where each input sits around the common output (centre 94,94), and where its label goes.
  const INPUTS = {
    right: { x: 164, y: 94, lx: 150, ly: 80, anchor: 'end' },
    bottom: { x: 94, y: 164, lx: 104, ly: 180, anchor: 'start' },
    left: { x: 24, y: 94, lx: 38, ly: 80, anchor: 'start' },
    top: { x: 94, y: 24, lx: 104, ly: 14, anchor: 'start' },
  };

  function el(name, attributes, parent) {
    const node = document.createElementNS(SVG, name);
    for (const key in attributes) node.setAttribute(key, attributes[key]);
    if (parent) parent.appendChild(node);
    return node;
  }

  function text(id, value) {
    document.getElementById(id).textContent = value;
  }

  function buildSwitch(n) {
    const box = document.createElement('div');
    box.className = 'switch';
    box.id = 'switch-' + n;
    const title = document.createElement('h3');
    title.className = 'input-bank';
    box.appendChild(title);
    const svg = el('svg', { viewBox: '0 0 188 188', role: 'img' }, box);
    el('rect', { class: 'body', x: 14, y: 14, width: 160, height: 160 }, svg);
    for (const name in INPUTS) {
      const p = INPUTS[name];
      el('circle', { class: 'input', 'data-input': name, cx: p.x, cy: p.y, r: 7 }, svg);
      el('text', { class: 'label', 'data-label': name, x: p.lx, y: p.ly, 'text-anchor': p.anchor }, svg);
    }
    el('line', { class: 'arrow unconfirmed', x1: 94, y1: 94, x2: 94, y2: 94 }, svg);
    el('circle', { class: 'common', cx: 94, cy: 94, r: 9 }, svg);
    el('text', { class: 'relay-label', x: 94, y: 124, 'text-anchor': 'middle' }, svg);
    const output = document.createElement('p');
    output.className = 'output-name';
    box.appendChild(output);
    const health = document.createElement('p');
    health.className = 'health';
    box.appendChild(health);
    document.getElementById('switches').appendChild(box);
    return box;
  }

  function drawSwitch(s) {
    const box = document.getElementById('switch-' + s.number) || buildSwitch(s.number);
    box.querySelector('.input-bank').textContent = s.labels.inputBank;
    box.querySelector('.relay-label').textContent = s.labels.relay;
    box.querySelector('.output-name').textContent = s.labels.output + ' → ' + s.labels.outputName;
    for (const name in INPUTS) {
      box.querySelector('[data-label="' + name + '"]').textContent = s.labels[name];
      box.querySelector('[data-input="' + name + '"]').classList.toggle('selected', s.selected === name);
    }
    const arrow = box.querySelector('.arrow');
    const to = INPUTS[s.selected];
    arrow.setAttribute('x2', to ? to.x : 94);
    arrow.setAttribute('y2', to ? to.y : 94);
    arrow.setAttribute('class', 'arrow ' + (s.confirmed ? 'confirmed' : 'unconfirmed'));
    arrow.dataset.selected = s.selected;
    arrow.dataset.confirmed = String(s.confirmed);
    const h = s.health;
    box.querySelector('.health').textContent =
      h.operations + ' operations, ' + h.feedbackErrors + ' feedback errors, ' +
      h.communicationErrors + ' communication errors';
  }

  function draw(state) {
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
    const status = document.getElementById('status-text');
    status.textContent = state.status.text;
    status.style.color = state.status.colour;
    status.style.fontWeight = state.status.bold ? 'bold' : 'normal';
    state.switches.forEach(drawSwitch);
  }

  function connect() {
    const scheme = location.protocol === 'https:' ? 'wss://' : 'ws://';
    const socket = new WebSocket(scheme + location.host + '/api/live');
    const connection = document.getElementById('connection');
    socket.onopen = function () {
      connection.textContent = 'Live';
      connection.className = 'online';
    };
    socket.onmessage = function (event) {
      draw(JSON.parse(event.data));
    };
    socket.onclose = function () {
      connection.textContent = 'Not connected; trying again';
      connection.className = 'offline';
      setTimeout(connect, 2000);
    };
  }

  connect();
})();
