'use strict';
// The live view: frames from /api/stream (multipart JPEG, read with fetch so
// that each part's frame ID is known), the status every half second, and the
// feature trees, editable where writable.
(() => {
  const params = new URLSearchParams(location.search);
  if (params.has('token')) {
    sessionStorage.setItem('token', params.get('token'));
    history.replaceState(null, '', location.pathname);
  }
  const token = sessionStorage.getItem('token') || '';
  const $ = (id) => document.getElementById(id);
  let module = 'camera';
  // The last word of each feature's request (a refusal, "executed"), kept
  // across the tree's redraws.
  const notes = new Map();
  let loading = 0;
  let treeGeneration = 0; // only the latest request draws the tree

  async function api(method, path, body) {
    const headers = {};
    if (token) headers['X-Token'] = token;
    if (body !== undefined) headers['Content-Type'] = 'application/json';
    const response = await fetch(path, {
      method, headers, body: body === undefined ? undefined : JSON.stringify(body),
    });
    const type = response.headers.get('Content-Type') || '';
    const data = type.startsWith('application/json') ? await response.json() : await response.blob();
    if (!response.ok) throw new Error((data && data.error) || response.statusText);
    return data;
  }

  function message(text) { $('message').textContent = text || ''; }

  // ---- the live image ----
  const canvas = $('image');
  const context = canvas.getContext('2d');
  const histogram = $('histogram');
  const small = document.createElement('canvas');
  small.width = 160; small.height = 120;
  let shown = 0;

  function drawHistogram(bitmap) {
    const c = small.getContext('2d', { willReadFrequently: true });
    c.drawImage(bitmap, 0, 0, small.width, small.height);
    const pixels = c.getImageData(0, 0, small.width, small.height).data;
    const bins = new Uint32Array(256);
    for (let i = 0; i < pixels.length; i += 4)
      bins[(pixels[i] * 77 + pixels[i + 1] * 150 + pixels[i + 2] * 29) >> 8]++;
    const h = histogram.getContext('2d');
    h.clearRect(0, 0, histogram.width, histogram.height);
    const top = Math.max(...bins) || 1;
    h.fillStyle = '#243447';
    for (let i = 0; i < 256; i++) {
      const height = bins[i] / top * histogram.height;
      h.fillRect(i, histogram.height - height, 1, height);
    }
  }

  async function show(jpeg, headers) {
    const bitmap = await createImageBitmap(new Blob([jpeg], { type: 'image/jpeg' }));
    if (canvas.width !== bitmap.width || canvas.height !== bitmap.height) {
      canvas.width = bitmap.width;
      canvas.height = bitmap.height;
    }
    context.drawImage(bitmap, 0, 0);
    drawHistogram(bitmap);
    bitmap.close();
    shown++;
    canvas.dataset.frameId = headers['x-frame-id'] || '';
    canvas.dataset.width = canvas.width;
    canvas.dataset.height = canvas.height;
    canvas.dataset.shown = shown;
    $('shown').textContent = shown;
  }

  function indexOf(bytes, pattern, from) {
    outer: for (let i = from; i + pattern.length <= bytes.length; i++) {
      for (let j = 0; j < pattern.length; j++)
        if (bytes[i + j] !== pattern[j]) continue outer;
      return i;
    }
    return -1;
  }

  const headEnd = new TextEncoder().encode('\r\n\r\n');
  async function stream() {
    const headers = {};
    if (token) headers['X-Token'] = token;
    const response = await fetch('/api/stream', { headers, cache: 'no-store' });
    if (!response.ok) throw new Error('live view: ' + response.status);
    const reader = response.body.getReader();
    let buffer = new Uint8Array(0);
    for (;;) {
      const { value, done } = await reader.read();
      if (done) return;
      const joined = new Uint8Array(buffer.length + value.length);
      joined.set(buffer); joined.set(value, buffer.length);
      buffer = joined;
      // Parts: "--frame", headers, a blank line, Content-Length bytes, CRLF.
      for (;;) {
        const end = indexOf(buffer, headEnd, 0);
        if (end < 0) break;
        const lines = new TextDecoder().decode(buffer.subarray(0, end)).split('\r\n');
        const fields = {};
        for (const line of lines) {
          const colon = line.indexOf(':');
          if (colon > 0) fields[line.slice(0, colon).trim().toLowerCase()] = line.slice(colon + 1).trim();
        }
        const length = parseInt(fields['content-length'], 10);
        if (!(length >= 0)) throw new Error('live view: a part without Content-Length');
        const start = end + headEnd.length;
        if (buffer.length < start + length + 2) break;
        const jpeg = buffer.slice(start, start + length);
        buffer = buffer.slice(start + length + 2);
        await show(jpeg, fields);
      }
    }
  }

  async function live() {
    for (;;) {
      try {
        await stream();
      } catch (error) {
        message(error.message);
      }
      await new Promise((resolve) => setTimeout(resolve, 1000));
    }
  }

  // ---- status ----
  async function status() {
    try {
      const s = await api('GET', '/api/status');
      $('state').textContent = s.running ? 'running' : (s.failure ? 'stopped: ' + s.failure : 'stopped');
      $('fps').textContent = s.fps.toFixed(1) + ' fps';
      $('frameId').textContent = s.frameId;
      $('size').textContent = s.width ? s.width + ' × ' + s.height : '–';
      $('lost').textContent = s.lost !== undefined ? s.lost : 'n/a';
      $('incomplete').textContent = s.incomplete !== undefined ? s.incomplete : s.incompleteSeen;
      document.body.dataset.running = s.running;
    } catch (error) {
      $('state').textContent = error.message;
    }
  }

  async function acquisition(action) {
    try {
      await api('POST', '/api/acquisition/' + action);
      message('');
    } catch (error) {
      message(error.message);
    }
    await status();
    await tree();
  }

  async function snapshot() {
    try {
      const png = await api('GET', '/api/snapshot.png');
      const link = document.createElement('a');
      link.href = URL.createObjectURL(png);
      link.download = 'snapshot-' + (canvas.dataset.frameId || 'frame') + '.png';
      document.body.appendChild(link);
      link.click();
      link.remove();
      setTimeout(() => URL.revokeObjectURL(link.href), 10000);
      message('');
    } catch (error) {
      message(error.message);
    }
  }

  // ---- feature tree ----
  function editor(feature, report) {
    const path = '/api/features/' + module + '/' + encodeURIComponent(feature.name);
    const write = async (value) => {
      try {
        await api('PUT', path, { value });
        await tree();
      } catch (error) {
        report(error.message);
      }
    };
    if (feature.type === 'Command') {
      const button = document.createElement('button');
      button.type = 'button';
      button.textContent = 'Execute';
      button.disabled = !feature.writable;
      button.addEventListener('click', async () => {
        try {
          await api('POST', path + '/execute');
          report('executed');
          await status();
        } catch (error) {
          report(error.message);
        }
      });
      return button;
    }
    if (!feature.writable) {
      const span = document.createElement('span');
      span.className = 'value';
      span.textContent = feature.value !== undefined ? feature.value : '';
      if (feature.unit) span.textContent += ' ' + feature.unit;
      return span;
    }
    if (feature.type === 'Enumeration') {
      const select = document.createElement('select');
      for (const entry of feature.entries || []) {
        const option = document.createElement('option');
        option.value = option.textContent = entry;
        option.selected = entry === feature.value;
        select.appendChild(option);
      }
      select.addEventListener('change', () => write(select.value));
      return select;
    }
    if (feature.type === 'Boolean') {
      const box = document.createElement('input');
      box.type = 'checkbox';
      box.checked = feature.value === 'true';
      box.addEventListener('change', () => write(box.checked));
      return box;
    }
    const wrap = document.createElement('span');
    const input = document.createElement('input');
    input.type = 'text';
    input.value = feature.value !== undefined ? feature.value : '';
    input.addEventListener('change', () => write(input.value));
    wrap.appendChild(input);
    if (feature.min !== undefined) {
      const range = document.createElement('span');
      range.className = 'range';
      range.textContent = feature.min + ' … ' + feature.max +
        (feature.inc && feature.inc !== '1' ? ' step ' + feature.inc : '') +
        (feature.unit ? ' ' + feature.unit : '');
      wrap.appendChild(range);
    }
    return wrap;
  }

  async function tree() {
    const target = $('tree');
    const shownModule = module;
    const generation = ++treeGeneration;
    let list;
    loading++;
    document.body.dataset.tree = 'loading';
    try {
      list = (await api('GET', '/api/features/' + shownModule)).features;
    } catch (error) {
      target.textContent = error.message;
      return;
    } finally {
      if (--loading === 0) document.body.dataset.tree = 'ready';
    }
    if (generation !== treeGeneration) return;
    const all = $('all').checked;
    const shownVisibility = (f) => all || f.visibility === 'Beginner';
    const rows = document.createDocumentFragment();
    for (const feature of list) {
      if (!shownVisibility(feature) || feature.visibility === 'Invisible' && !all) continue;
      const row = document.createElement('div');
      row.style.marginLeft = feature.depth * 12 + 'px';
      row.dataset.name = feature.name;
      if (feature.type === 'Category') {
        row.className = 'category';
        row.textContent = feature.displayName || feature.name;
        rows.appendChild(row);
        continue;
      }
      row.className = 'feature';
      row.dataset.type = feature.type;
      const name = document.createElement('span');
      name.className = 'name';
      name.textContent = feature.name;
      name.title = [feature.type, feature.tooltip].filter(Boolean).join(': ');
      const access = document.createElement('span');
      access.className = 'access';
      access.textContent = feature.access;
      access.title = feature.notWritable || '';
      const error = document.createElement('span');
      error.className = 'error';
      const key = shownModule + '/' + feature.name;
      const report = (text) => {
        notes.set(key, text);
        const current = document.querySelector(
          '#tree [data-name="' + CSS.escape(feature.name) + '"] .error');
        if (current) current.textContent = text;
        error.textContent = text;
      };
      if (!feature.available) error.textContent = 'not available';
      else if (feature.error) error.textContent = feature.error;
      else if (notes.has(key)) error.textContent = notes.get(key);
      row.append(name, feature.available ? editor(feature, report) : document.createElement('span'),
                 access, error);
      rows.appendChild(row);
    }
    target.replaceChildren(rows);
  }

  for (const tab of document.querySelectorAll('.tabs [data-module]')) {
    tab.addEventListener('click', () => {
      module = tab.dataset.module;
      for (const other of document.querySelectorAll('.tabs [data-module]'))
        other.classList.toggle('active', other === tab);
      tree();
    });
  }
  $('all').addEventListener('change', tree);
  $('refresh').addEventListener('click', tree);
  $('start').addEventListener('click', () => acquisition('start'));
  $('stop').addEventListener('click', () => acquisition('stop'));
  $('snapshot').addEventListener('click', snapshot);

  status();
  setInterval(status, 500);
  tree();
  live();
})();
