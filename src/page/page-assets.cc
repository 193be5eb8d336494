/*
 * Holds the browser side of the site page as three constant texts: the markup, the style sheet and
 * the script. The markup asks for the other two at /page.css and /page.js; once in the browser,
 * the script fetches the receiver table, follows the event stream and posts images and campaigns
 * back under /api/. Each function returns a view of a string literal, which lives as long as the
 * program, so a caller may keep it without copying. The texts depend on each other through ids,
 * class names and data- attributes that the compiler can't check.
 */
#include "page/page-assets.h"

namespace ktu::page {

// The header row and the script's rowFor() must agree on eleven columns: cell 0 holds the tick
// box, cells 1 to 9 the texts in the order rowFor() lists them, and cell 10 the campaign state. A
// column added here needs its text there, and the state's index moved. Each data-sort value is a
// field name of the receiver objects in the API's JSON, since render() compares a[sortKey]; a name
// that no receiver has makes all rows equal and sorts nothing. Notes and Campaign are worked out
// in the page, so they have no field to sort by.
std::string_view pageHtml() {
  // The two forms, the plan and the count question start hidden; plan() in the script shows what
  // the command needs: load-form for load, identity-form for ip and mac, count-question for erase
  // and eraseconfig. The data-command values go to the server unchanged as the request's command.
  // The min and max of the number boxes guide the typing but don't bound what is sent, as the
  // script reads the values itself: 40 typed in Parallel, over its max of 32, goes out as 40. Stop
  // starts disabled; a plan event enables it and a summary event disables it again.
  return R"page(<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>KTU site page</title>
<link rel="stylesheet" href="/page.css">
<script src="/page.js" defer></script>
</head>
<body>
<header>
  <h1>KTU site page</h1>
  <p id="connection" role="status" aria-live="polite">Connecting…</p>
</header>
<main>
<section aria-labelledby="receivers-title">
  <h2 id="receivers-title">Receivers</h2>
  <div class="tools">
    <label for="filter">Filter</label>
    <input id="filter" type="search" placeholder="MAC, address, version…">
    <label><input id="select-shown" type="checkbox"> all shown</label>
    <span id="selected-count" aria-live="polite">0 selected</span>
  </div>
  <table id="receivers">
    <thead>
      <tr>
        <th scope="col"><span class="visually-hidden">Select</span></th>
        <th scope="col"><button type="button" data-sort="mac">MAC</button></th>
        <th scope="col"><button type="button" data-sort="address">Address</button></th>
        <th scope="col"><button type="button" data-sort="reported_ip">Reported IP</button></th>
        <th scope="col"><button type="button" data-sort="interface">Interface</button></th>
        <th scope="col"><button type="button" data-sort="download_status">Download status</button></th>
        <th scope="col"><button type="button" data-sort="bootloader_version">Boot loader</button></th>
        <th scope="col"><button type="button" data-sort="application_version">Application</button></th>
        <th scope="col"><button type="button" data-sort="seconds_since_heard">Heard (s ago)</button></th>
        <th scope="col">Notes</th>
        <th scope="col">Campaign</th>
      </tr>
    </thead>
    <tbody></tbody>
  </table>
</section>
<section aria-labelledby="actions-title">
  <h2 id="actions-title">Actions on the selection</h2>
  <div class="actions">
    <button type="button" data-command="load">load</button>
    <button type="button" data-command="erase">erase</button>
    <button type="button" data-command="eraseconfig">eraseconfig</button>
    <button type="button" data-command="run">run</button>
    <button type="button" data-command="ip">ip</button>
    <button type="button" data-command="mac">mac</button>
  </div>
  <form id="load-form" hidden>
    <label for="image">Image</label> <input id="image" type="file" accept=".bin">
    <p id="image-facts" aria-live="polite"></p>
    <label for="expect-version">Expected version</label> <input id="expect-version" type="text" maxlength="63">
    <label><input id="skip-current" type="checkbox"> skip current</label>
    <label for="parallel">Parallel</label> <input id="parallel" type="number" min="1" max="32" value="1">
    <label for="retries">Retries</label> <input id="retries" type="number" min="0" max="5" value="0">
    <label for="canary">Canary</label> <input id="canary" type="number" min="1" max="9999" placeholder="none" aria-describedby="canary-help">
    <span id="canary-help">the first N receivers are loaded and proved before any other; if one fails, no other begins</span>
    <label for="max-failures">Max failures</label> <input id="max-failures" type="number" min="1" max="9999" placeholder="none" aria-describedby="max-failures-help">
    <span id="max-failures-help">no further receiver begins once N have failed</span>
  </form>
  <form id="identity-form" hidden>
    <label for="identity-value" id="identity-label">New value</label> <input id="identity-value" type="text">
  </form>
  <div id="plan" role="region" aria-labelledby="plan-title" hidden>
    <h3 id="plan-title">What it will do</h3>
    <pre id="plan-text"></pre>
    <p id="count-question" hidden><label for="count">Type the number of receivers to go on</label>
      <input id="count" type="text" inputmode="numeric"></p>
    <button type="button" id="go">Go</button> <button type="button" id="cancel">Cancel</button>
  </div>
  <p id="action-message" role="alert"></p>
</section>
<section aria-labelledby="campaign-title">
  <h2 id="campaign-title">Campaign</h2>
  <p><label for="campaign-bar">Whole campaign</label> <progress id="campaign-bar" max="1" value="0"></progress>
    <button type="button" id="stop" disabled>Stop</button></p>
  <p id="summary" aria-live="polite"></p>
  <ol id="campaigns" reversed></ol>
</section>
<section aria-labelledby="doctor-title">
  <h2 id="doctor-title">Doctor</h2>
  <button type="button" id="doctor">doctor</button>
  <table id="checks"><thead><tr><th scope="col">Check</th><th scope="col">Status</th><th scope="col">Detail</th><th scope="col">Remedy</th></tr></thead><tbody></tbody></table>
</section>
</main>
</body>
</html>
)page";
}

// The rules for tr.silent, tr.failed and td.state match classes that rowFor() sets in the script,
// so they are not found in the markup: silent greys the whole row, while failed reddens just the
// campaign cell. No rule here gives a display to load-form, identity-form, plan or count-question,
// and that must stay so: the hidden attribute works through the browser's own display: none, which
// a display set here would override, leaving those parts in view from the start. To lay one of
// them out as flex, limit the rule to :not([hidden]).
std::string_view pageStyle() {
  // Two results here rest on specificity. A row both silent and failed keeps a red campaign cell,
  // as tr.failed td.state names two classes and tr.silent td one, though the italics stay. The
  // campaign bar is 20rem wide, not the 8rem of the other progress bars, because an id outweighs
  // an element name. visually-hidden shrinks text to a clipped pixel instead of using display:
  // none, which would hide it from screen readers too; the heading of the tick box column relies
  // on it. The heading buttons lose their look but stay real buttons, so they still work from the
  // keyboard.
  return R"page(body { font: 14px/1.4 system-ui, sans-serif; margin: 0 1rem; color: #111; background: #fff; }
h1 { font-size: 1.3rem; margin: .5rem 0; }
h2 { font-size: 1.1rem; margin: 1rem 0 .4rem; }
table { border-collapse: collapse; width: 100%; }
th, td { border-bottom: 1px solid #ccc; padding: 2px 6px; text-align: left; white-space: nowrap; }
th button { font: inherit; font-weight: bold; background: none; border: 0; padding: 0; cursor: pointer; }
tr.silent td { color: #888; font-style: italic; }
tr.failed td.state { color: #a00; }
.tools, .actions { display: flex; gap: .6rem; align-items: center; flex-wrap: wrap; margin: .3rem 0; }
progress { width: 8rem; }
#campaign-bar { width: 20rem; }
:focus-visible { outline: 2px solid #05a; outline-offset: 1px; }
.visually-hidden { position: absolute; width: 1px; height: 1px; overflow: hidden; clip: rect(0 0 0 0); }
)page";
}

// State lives in three maps keyed by MAC: rows for the receivers, targets for the campaign's
// progress, and rowElements for the table rows, which render() reuses and moves only when out of
// place. load() must succeed before listen() opens the stream, so the table is filled before
// single reports replace its entries. The server sends an age, which load() turns into heardAt by
// the browser's clock; tick() recounts from that each second. A receiver loaded at 12 seconds gets
// a heardAt 12 seconds back and, with no report for 18 more, reaches 30 and turns silent. take()
// restarts the count.
std::string_view pageScript() {
  // A command takes two steps: plan() stores request()'s copy of the ticked MACs in pending, and
  // go() posts that copy, so ticks changed in between do not alter what was confirmed. For an
  // erase of 3 receivers, go() sends nothing until 3 is typed. bar() adds up blocks over the
  // targets, a waiting one counting as 0 of 1: one at 30 of 120 beside one waiting shows 30 of
  // 121. A result sets done to total even on failure, so the bar can still reach its end.
  // notBegun() needs the server's error to start with exactly "not begun"; otherwise the row shows
  // as failed.
  return R"page('use strict';
// The page's token came in its address; the server traded it for a cookie.
// It goes in a header too, so that a change needs no cookie at all, and
// out of the address bar.
const params = new URLSearchParams(location.search);
const token = params.get('token') || '';
if (token) { history.replaceState(null, '', '/'); }

const rows = new Map();      // MAC -> receiver object
const targets = new Map();   // MAC -> {state, done, total}
let sortKey = 'mac', sortUp = true, image = null, pending = null;

function api(path, options = {}) {
  options.headers = Object.assign({'X-KTU-Token': token}, options.headers || {});
  options.credentials = 'same-origin';
  return fetch(path, options);
}

function notes(r) {
  const list = [];
  if (r.also_heard_from && r.also_heard_from.length) list.push('ambiguous: also heard from ' + r.also_heard_from.join(', '));
  for (const other of rows.values()) {
    if (other.mac !== r.mac && other.address === r.address && r.address !== '0.0.0.0') { list.push('shared address with ' + other.mac); break; }
  }
  if (r.address === '0.0.0.0') list.push('no address');
  if (r.reachable === false) list.push('no IPv4 address of this PC on ' + (r.interface || 'its interface'));
  if (r.silent) list.push('silent');
  return list.join('; ');
}

function cell(text) { const td = document.createElement('td'); td.textContent = text == null ? '' : String(text); return td; }

// Rows are kept and their cells changed in place, so that a report never
// takes the focus or a tick from a box under the technician's hand.
const rowElements = new Map();  // MAC -> <tr>

function setText(td, text) { const t = text == null ? '' : String(text); if (td.textContent !== t) td.textContent = t; }

function rowFor(r) {
  let tr = rowElements.get(r.mac);
  if (!tr) {
    tr = document.createElement('tr');
    tr.dataset.mac = r.mac;
    const box = document.createElement('input');
    box.type = 'checkbox'; box.value = r.mac;
    box.setAttribute('aria-label', 'select ' + r.mac);
    box.addEventListener('change', countSelected);
    const first = document.createElement('td'); first.append(box); tr.append(first);
    for (let i = 0; i < 9; ++i) tr.append(document.createElement('td'));
    const state = document.createElement('td'); state.className = 'state'; tr.append(state);
    rowElements.set(r.mac, tr);
  }
  const cells = tr.children;
  const texts = [r.mac, r.address, r.reported_ip !== r.address ? r.reported_ip : '', r.interface,
                 r.download_status, r.bootloader_version, r.application_version ?? 'not installed',
                 Math.floor(r.seconds_since_heard || 0), notes(r)];
  texts.forEach((text, i) => setText(cells[i + 1], text));
  tr.classList.toggle('silent', !!r.silent);
  const state = cells[10];
  const t = targets.get(r.mac);
  if (t) {
    let bar = state.querySelector('progress');
    if (!bar) {
      bar = document.createElement('progress');
      bar.setAttribute('aria-label', 'progress of ' + r.mac);
      const label = document.createElement('span');
      state.replaceChildren(bar, ' ', label);
    }
    bar.max = t.total || 1; bar.value = t.done || 0;
    setText(state.querySelector('span'), t.state);
    tr.classList.toggle('failed', !!t.failed);
  } else if (state.firstChild) {
    state.replaceChildren();
  }
  return tr;
}

function render() {
  const body = document.querySelector('#receivers tbody');
  const filter = document.getElementById('filter').value.trim().toLowerCase();
  const list = [...rows.values()].filter(r => !filter || JSON.stringify(r).toLowerCase().includes(filter));
  list.sort((a, b) => { const x = a[sortKey] ?? '', y = b[sortKey] ?? ''; return (x < y ? -1 : x > y ? 1 : 0) * (sortUp ? 1 : -1); });
  const wanted = list.map(rowFor);
  const shown = new Set(wanted);
  for (const tr of [...body.children]) if (!shown.has(tr)) tr.remove();
  wanted.forEach((tr, i) => { if (body.children[i] !== tr) body.insertBefore(tr, body.children[i] || null); });
  countSelected();
}

function selected() { return [...document.querySelectorAll('#receivers tbody input:checked')].map(i => i.value); }
function countSelected() { document.getElementById('selected-count').textContent = selected().length + ' selected'; }

function take(r) { r.seconds_since_heard = 0; r.silent = false; r.heardAt = Date.now(); rows.set(r.mac, r); }

function tick() {
  for (const r of rows.values()) {
    r.seconds_since_heard = (Date.now() - r.heardAt) / 1000; r.silent = r.seconds_since_heard >= 30;
  }
  render();
}

async function load() {
  const answer = await api('/api/receivers');
  if (!answer.ok) { document.getElementById('connection').textContent = 'Not allowed: open the address that ktu-fleet serve printed.'; return false; }
  for (const r of await answer.json()) { r.heardAt = Date.now() - (r.seconds_since_heard || 0) * 1000; rows.set(r.mac, r); }
  render();
  return true;
}

function listen() {
  const source = new EventSource('/api/events');
  source.addEventListener('open', () => { document.getElementById('connection').textContent = 'Listening'; });
  source.addEventListener('receiver', e => { const r = JSON.parse(e.data); take(r); render(); });
  source.addEventListener('plan', e => { const p = JSON.parse(e.data); targets.clear(); for (const mac of p.macs || []) targets.set(mac, {state: 'waiting', done: 0, total: 1}); document.getElementById('stop').disabled = false; render(); });
  source.addEventListener('progress', e => { const p = JSON.parse(e.data); const t = targets.get(p.mac) || {}; Object.assign(t, {state: p.state, done: p.blocks_done, total: p.blocks_total || 1}); targets.set(p.mac, t); bar(); render(); });
  source.addEventListener('result', e => { const p = JSON.parse(e.data); const t = targets.get(p.mac) || {}; Object.assign(t, {state: p.ok ? 'ok' : notBegun(p.error) ? p.error : 'failed: ' + (p.error || ''), failed: !p.ok && !notBegun(p.error), done: t.total || 1, total: t.total || 1}); targets.set(p.mac, t); bar(); render(); });
  source.addEventListener('summary', e => { const s = JSON.parse(e.data); document.getElementById('summary').textContent = 'ok ' + s.ok + ', failed ' + s.failed + ', changed ' + s.changed; const li = document.createElement('li'); li.textContent = new Date().toLocaleTimeString() + ': ok ' + s.ok + ', failed ' + s.failed + ', changed ' + s.changed; document.getElementById('campaigns').prepend(li); document.getElementById('stop').disabled = true; });
  source.addEventListener('check', e => addCheck(JSON.parse(e.data)));
  source.addEventListener('error', () => { document.getElementById('connection').textContent = 'Reconnecting…'; source.close(); setTimeout(() => load().then(ok => ok && listen()), 2000); });
}

function bar() {
  let done = 0, total = 0;
  for (const t of targets.values()) { done += t.done || 0; total += t.total || 1; }
  const b = document.getElementById('campaign-bar'); b.max = total || 1; b.value = done;
}

// A check comes twice to the page that asked: in the answer and on the
// event stream. It is shown once, by what it says.
function addCheck(c) {
  const name = c.type === 'receiver' ? 'receiver ' + c.mac : c.name;
  const key = JSON.stringify([name, c.status, c.detail, c.remedy]);
  const body = document.querySelector('#checks tbody');
  if ([...body.rows].some(r => r.dataset.check === key)) return;
  const tr = document.createElement('tr');
  tr.dataset.check = key;
  tr.append(cell(name), cell(c.status), cell(c.detail), cell(c.remedy || ''));
  body.append(tr);
}

async function sendImage(file) {
  const facts = document.getElementById('image-facts');
  const bytes = await file.arrayBuffer();
  const answer = await api('/api/images?name=' + encodeURIComponent(file.name), {method: 'POST', body: bytes, headers: {'Content-Type': 'application/octet-stream'}});
  const body = await answer.json();
  if (!answer.ok) { image = null; facts.textContent = body.error; return; }
  image = body;
  facts.textContent = body.name + ': ' + body.bytes + ' bytes, ' + body.blocks + ' blocks, SHA-256 ' + body.sha256;
}

// A guard's box: empty is no guard; anything else goes as typed, for the
// server to check as the command line does.
function guard(id) {
  const text = document.getElementById(id).value.trim();
  return text === '' ? null : Number(text);
}

// A target that a stop or a guard left: nothing was sent to it.
function notBegun(error) { return typeof error === 'string' && error.startsWith('not begun'); }

function request(command) {
  const macs = selected();
  const r = {command, macs, options: {}, confirm: false};
  if (command === 'load') {
    r.image = image && image.id;
    r.options = {expect_version: document.getElementById('expect-version').value || null,
                 skip_current: document.getElementById('skip-current').checked,
                 parallel: Number(document.getElementById('parallel').value),
                 retries: Number(document.getElementById('retries').value),
                 canary: guard('canary'), max_failures: guard('max-failures')};
  }
  if (command === 'ip' || command === 'mac') r.options.value = document.getElementById('identity-value').value;
  return r;
}

function plan(command) {
  const macs = selected();
  const message = document.getElementById('action-message');
  message.textContent = '';
  document.getElementById('load-form').hidden = command !== 'load';
  document.getElementById('identity-form').hidden = command !== 'ip' && command !== 'mac';
  if (!macs.length) { message.textContent = 'Select the receivers first.'; return; }
  if ((command === 'ip' || command === 'mac') && macs.length !== 1) { message.textContent = command + ' works on one receiver only: select one'; return; }
  if (command === 'load' && !image) { message.textContent = 'Choose the image first.'; document.getElementById('image').focus(); return; }
  pending = request(command);
  const lines = [command + ' of ' + macs.length + (macs.length === 1 ? ' receiver:' : ' receivers:'), ...macs];
  if (command === 'load') lines.push(document.getElementById('image-facts').textContent);
  document.getElementById('plan-text').textContent = lines.join('\n');
  const asksCount = command === 'erase' || command === 'eraseconfig';
  document.getElementById('count-question').hidden = !asksCount;
  document.getElementById('count').value = '';
  document.getElementById('plan').hidden = false;
  (asksCount ? document.getElementById('count') : document.getElementById('go')).focus();
}

async function go() {
  const message = document.getElementById('action-message');
  if (!pending) return;
  if ((pending.command === 'erase' || pending.command === 'eraseconfig') && document.getElementById('count').value.trim() !== String(pending.macs.length)) {
    message.textContent = 'Type ' + pending.macs.length + ', the number of receivers, to go on.';
    return;
  }
  pending.confirm = true;
  const answer = await api('/api/campaigns', {method: 'POST', body: JSON.stringify(pending), headers: {'Content-Type': 'application/json'}});
  const body = await answer.json().catch(() => ({}));
  message.textContent = answer.ok ? 'Started.' : (body.error || ('refused: ' + answer.status));
  document.getElementById('plan').hidden = true;
  pending = null;
}

document.addEventListener('DOMContentLoaded', () => {
  for (const b of document.querySelectorAll('th button')) {
    b.addEventListener('click', () => { if (sortKey === b.dataset.sort) sortUp = !sortUp; else { sortKey = b.dataset.sort; sortUp = true; } render(); });
  }
  document.getElementById('filter').addEventListener('input', render);
  document.getElementById('select-shown').addEventListener('change', e => {
    for (const box of document.querySelectorAll('#receivers tbody input[type=checkbox]')) box.checked = e.target.checked;
    countSelected();
  });
  for (const b of document.querySelectorAll('[data-command]')) b.addEventListener('click', () => plan(b.dataset.command));
  document.getElementById('image').addEventListener('change', e => { if (e.target.files[0]) sendImage(e.target.files[0]); });
  document.getElementById('go').addEventListener('click', go);
  document.getElementById('cancel').addEventListener('click', () => { document.getElementById('plan').hidden = true; pending = null; });
  document.getElementById('stop').addEventListener('click', async () => {
    const answer = await api('/api/campaigns/current/stop', {method: 'POST'});
    if (!answer.ok) document.getElementById('action-message').textContent = (await answer.json()).error;
  });
  document.getElementById('doctor').addEventListener('click', async () => {
    document.querySelector('#checks tbody').replaceChildren();
    const answer = await api('/api/doctor');
    const body = await answer.json().catch(() => ({}));
    if (!answer.ok) { document.getElementById('action-message').textContent = body.error; return; }
    for (const c of body) addCheck(c);
  });
  load().then(ok => { if (ok) listen(); });
  setInterval(tick, 1000);
});
)page";
}

}  // namespace ktu::page
