// The console page: connects to one device, shows its identity, live status and directory,
// reads and writes objects, and plots chosen numeric objects.

import { Device, LocalNetId } from './device.js';
import { HeaderAddress, HeaderSize, parseHeader, readDirectory } from './directory.js';
import { formatNetId, parseNetId, SoapFault } from './soap.js';
import { describeResult } from './result_codes.js';
import { encodeValue, formatValue, isNumeric, typeByName, ValueError, ValueTypes } from './values.js';
import { plottedValue, shownValue } from './units.js';
import { MaxSubcommands } from './sum_command.js';
import { readRoutes } from './routes.js';
import { mayWriteObject, readSession, sessionText, UnknownSession } from './session.js';
import { Trend } from './trend.js';

const $ = (id) => document.getElementById(id);
const MaxReadPerCall = 0x400000;
const UnknownReadLength = 0x10000;

const state = {
  device: null,
  entries: [],
  byName: new Map(),
  byAddress: new Map(),
  directoryChecksum: null,
  timer: null,
  generation: 0,
  session: UnknownSession,
};

const trend = new Trend($('trend-canvas'), $('trend-legend'), $('trend-points'));

function addressText({ index, subIndex }) {
  return `${index.toString(16).toUpperCase().padStart(4, '0')}:${subIndex.toString(16).toUpperCase().padStart(2, '0')}`;
}

function parseAddress(text) {
  const match = /^([0-9a-f]{1,4}):([0-9a-f]{1,2})$/i.exec(text.trim());
  return match ? { index: Number.parseInt(match[1], 16), subIndex: Number.parseInt(match[2], 16) } : null;
}

function errorText(error) {
  if (error instanceof SoapFault) {
    return `the service refused the call: ${describeResult(error.code)}`;
  }
  return error.message;
}

function showNotice(text, kind = 'error') {
  const notice = $('notice');
  notice.textContent = text;
  notice.dataset.kind = text ? kind : '';
}

function showNamedValue(entry, data) {
  const text = shownValue(entry, data);
  for (const element of document.querySelectorAll(`[data-name="${CSS.escape(entry.name)}"]`)) {
    element.textContent = text;
  }
}

function showRowValue(entry, text, failed = false) {
  const cell = document.querySelector(`tr[data-address="${addressText(entry)}"] td.value`);
  if (cell) {
    cell.textContent = text;
    cell.classList.toggle('failed', failed);
  }
}

// Reads many objects in as few calls as the limits allow.
async function readMany(device, entries) {
  const answers = [];
  let batch = [];
  let length = 0;
  const flush = async () => {
    if (batch.length > 0) {
      answers.push(...(await device.sumRead(batch.map((entry) => ({ address: entry, length: entry.size })))));
      batch = [];
      length = 0;
    }
  };
  for (const entry of entries) {
    if (batch.length === MaxSubcommands || length + entry.size > MaxReadPerCall) {
      await flush();
    }
    batch.push(entry);
    length += entry.size + 8;
  }
  await flush();
  return answers;
}

function showValues(entries, answers) {
  entries.forEach((entry, i) => {
    const answer = answers[i];
    if (answer.result === 0) {
      showRowValue(entry, shownValue(entry, answer.data));
      showNamedValue(entry, answer.data);
    } else {
      showRowValue(entry, describeResult(answer.result), true);
    }
  });
}

async function readAllValues() {
  const device = state.device;
  const entries = state.entries.filter((entry) => entry.type !== null);
  showValues(entries, await readMany(device, entries));
}

function accessText(entry) {
  return entry.writable ? 'rw' : entry.live ? 'ro, live' : 'ro';
}

function typeText(entry) {
  if (entry.type === null) return '?';
  return entry.type.size === 0 ? `${entry.type.name} ${entry.size}` : entry.type.name;
}

function buildRow(entry) {
  const row = document.createElement('tr');
  row.dataset.address = addressText(entry);
  row.dataset.object = entry.name;
  const cell = (text, className) => {
    const td = document.createElement('td');
    td.textContent = text;
    if (className) td.className = className;
    return td;
  };
  const nameCell = cell('');
  const pick = document.createElement('button');
  pick.type = 'button';
  pick.className = 'link';
  pick.textContent = entry.name;
  pick.title = entry.writable ? 'Read or write this object' : 'Read this object';
  pick.addEventListener('click', () => chooseObject(entry.name));
  nameCell.append(pick);
  const plotCell = cell('', 'plot');
  if (entry.type !== null && isNumeric(entry.type)) {
    const box = document.createElement('input');
    box.type = 'checkbox';
    box.setAttribute('aria-label', `plot ${entry.name}`);
    box.checked = trend.has(addressText(entry));
    box.addEventListener('change', () => togglePlot(entry, box.checked));
    plotCell.append(box);
  }
  row.append(cell(addressText(entry), 'address'), nameCell, cell(typeText(entry)), cell(accessText(entry)),
    cell(entry.unit), cell('', 'value'), plotCell);
  return row;
}

function filterRows() {
  const words = $('search').value.trim().toLowerCase().split(/\s+/).filter(Boolean);
  let shown = 0;
  for (const row of $('objects-table').tBodies[0].rows) {
    const text = row.textContent.toLowerCase();
    const visible = words.every((word) => text.includes(word));
    row.hidden = !visible;
    shown += visible ? 1 : 0;
  }
  $('object-count').textContent = `${shown} of ${state.entries.length} objects`;
}

function showDirectory(entries) {
  state.entries = entries;
  state.byName = new Map(entries.map((entry) => [entry.name, entry]));
  state.byAddress = new Map(entries.map((entry) => [addressText(entry), entry]));
  $('objects-table').tBodies[0].replaceChildren(...entries.map(buildRow));
  $('object-names').replaceChildren(
    ...entries.map((entry) => {
      const option = document.createElement('option');
      option.value = entry.name;
      option.label = addressText(entry);
      return option;
    }),
  );
  filterRows();
  updateForm();
}

function togglePlot(entry, on) {
  const key = addressText(entry);
  if (on) {
    trend.add(key, entry.name, entry.unit);
  } else {
    trend.remove(key);
  }
}

// The object the form names: a directory entry, or a bare address with the chosen type.
function formObject() {
  const text = $('object').value.trim();
  const listed = state.byName.get(text) ?? state.byAddress.get(text.toUpperCase());
  if (listed) {
    return { entry: listed, known: true };
  }
  const address = parseAddress(text);
  if (address === null) {
    return null;
  }
  const type = typeByName($('object-type').value);
  // Not in the directory: the device alone knows the size, so any size up to a read's room.
  const entry = { ...address, name: addressText(address), type, size: type.size || null, writable: true, unit: '' };
  return { entry, known: false };
}

function valueHint(entry) {
  const type = entry.type;
  switch (type.kind) {
    case 'integer': {
      const bits = BigInt(type.size * 8);
      const [low, high] = type.signed ? [-(1n << (bits - 1n)), (1n << (bits - 1n)) - 1n] : [0n, (1n << bits) - 1n];
      return `${type.name}: a whole number from ${low} to ${high} (decimal or 0x hex)`;
    }
    case 'float':
      return `${type.name}: a number such as 21.5 or -1e-3`;
    case 'text':
      return entry.size === null ? 'text (UTF-8)' : `text of at most ${entry.size} bytes (UTF-8)`;
    default:
      return entry.size === null
        ? 'bytes as pairs of hex digits'
        : `exactly ${entry.size} bytes as ${2 * entry.size} hex digits`;
  }
}

function updateForm() {
  const object = formObject();
  const typeSelect = $('object-type');
  const value = $('value');
  const write = $('write-button');
  typeSelect.disabled = object !== null && object.known;
  if (object === null) {
    $('value-hint').textContent = 'Give a name from the table or an address IIII:SS.';
    write.disabled = !state.session.mayWrite;
    return;
  }
  const { entry, known } = object;
  if (known && entry.type !== null) {
    typeSelect.value = entry.type.name;
  }
  const readOnly = known && !entry.writable;
  const mayWrite = mayWriteObject(state.session, entry);
  write.disabled = readOnly || !mayWrite;
  value.disabled = readOnly;
  value.inputMode = entry.type.kind === 'text' || entry.type.kind === 'bytes' ? 'text' : 'decimal';
  $('value-hint').textContent = readOnly
    ? `${entry.name} is read-only: the device refuses writes to it.`
    : !mayWrite
      ? state.session.mayWrite
        ? `You may write ${state.session.objects} only: the device refuses your writes to ${entry.name}.`
        : `Your role ${state.session.role} reads only: the device refuses your writes.`
      : known
      ? valueHint(entry)
      : `${entry.name} is not in the directory: ${valueHint(entry)}; the device decides`;
}

function chooseObject(name) {
  $('object').value = name;
  updateForm();
  $('value').focus();
}

function showAnswer(text, kind) {
  const answer = $('answer');
  answer.textContent = text;
  answer.dataset.kind = kind;
}

async function readObject(entry) {
  const [answer] = await state.device.sumRead([{ address: entry, length: entry.size ?? UnknownReadLength }]);
  if (answer.result !== 0) {
    showAnswer(`Read of ${entry.name} refused: ${describeResult(answer.result)}`, 'refused');
    return;
  }
  const text = formatValue(entry.type, answer.data);
  const shown = shownValue(entry, answer.data);
  $('value').value = entry.writable ? text : '';
  showRowValue(entry, shown);
  showNamedValue(entry, answer.data);
  showAnswer(`${entry.name} = ${shown}  (${describeResult(answer.result)})`, 'ok');
}

const WriteExplanations = {
  0xeca60201: 'the device has no object at this address',
  0xeca60202: 'the device lets no one change this object',
  0xeca60203: 'the value does not have the size the object takes',
  0xeca60206: 'the device could not store it on disk; the old value stays',
};

async function writeObject(entry) {
  let data;
  try {
    data = encodeValue(entry.type, entry.size, $('value').value);
  } catch (error) {
    if (error instanceof ValueError) {
      showAnswer(`Not sent: ${error.message}`, 'refused');
      return;
    }
    throw error;
  }
  const [result] = await state.device.sumWrite([{ address: entry, data }]);
  if (result !== 0) {
    const why = WriteExplanations[result] ? ` (${WriteExplanations[result]})` : '';
    showAnswer(`Write of ${entry.name} refused: ${describeResult(result)}${why}`, 'refused');
    return;
  }
  await readObject(entry);
  showAnswer(`Wrote ${entry.name}; the device now reads ${$('value').value || '–'}  (${describeResult(result)})`, 'ok');
}

async function onAccess(event) {
  event.preventDefault();
  const object = formObject();
  if (object === null) {
    showAnswer('Give a name from the table or an address IIII:SS.', 'refused');
    return;
  }
  try {
    if (event.submitter?.value === 'write') {
      await writeObject(object.entry);
    } else {
      await readObject(object.entry);
    }
  } catch (error) {
    showAnswer(errorText(error), 'refused');
  }
}

// One sum read per tick: the directory header (a reloaded table shows as a new checksum), the
// status objects and every object on the plot.
function tickEntries() {
  const status = state.entries.filter((entry) => entry.index === 0x1001 && entry.type !== null);
  const plotted = state.entries.filter((entry) => trend.has(addressText(entry)));
  const chosen = new Map([...status, ...plotted].map((entry) => [addressText(entry), entry]));
  return [...chosen.values()];
}

async function tick(generation) {
  if (generation !== state.generation) {
    return;
  }
  try {
    const entries = tickEntries();
    const reads = [{ address: HeaderAddress, length: HeaderSize }, ...entries.map((entry) => ({ address: entry, length: entry.size }))];
    const [header, ...answers] = await state.device.sumRead(reads);
    if (generation !== state.generation) return;
    if (header.result === 0 && parseHeader(header.data).checksum !== state.directoryChecksum) {
      await loadDirectory();
    }
    const now = Date.now();
    entries.forEach((entry, i) => {
      if (answers[i].result === 0) {
        showNamedValue(entry, answers[i].data);
        showRowValue(entry, shownValue(entry, answers[i].data));
        trend.record(addressText(entry), now, plottedValue(entry, answers[i].data), shownValue(entry, answers[i].data));
      }
    });
    $('updated').textContent = new Date(now).toLocaleTimeString();
    trend.render();
    showPanelProblem('');
    if ($('notice').dataset.kind === 'poll') showNotice('');
  } catch (error) {
    if (generation !== state.generation) return;
    showUnanswered(error);
    showNotice(`Status not updated: ${errorText(error)}`, 'poll');
  }
  state.timer = setTimeout(() => tick(generation), Number($('trend-interval').value));
}

// The identity and status panels show the chosen device's values or say that it does not
// answer; never the values of the device shown before.
function clearPanels() {
  for (const element of document.querySelectorAll('#identity [data-name], #status [data-name]')) {
    element.textContent = '–';
  }
  $('updated').textContent = '–';
}

function showPanelProblem(text) {
  for (const id of ['identity-problem', 'status-problem']) {
    $(id).textContent = text;
    $(id).hidden = !text;
  }
}

function showUnanswered(error) {
  clearPanels();
  const who = state.device.routed ? `Net id ${formatNetId(state.device.netId)}` : 'This device';
  showPanelProblem(`${who} does not answer: ${errorText(error)}`);
}

function pickerOption(value, text) {
  const option = document.createElement('option');
  option.value = value;
  option.textContent = text;
  return option;
}

// The device picker lists this device and every route of its list (object 1003:01).
async function loadDevicePicker(serviceUrl) {
  let routes = [];
  try {
    ({ routes } = await readRoutes(new Device({ serviceUrl, netId: LocalNetId })));
  } catch {
    // An older device without the list, or one that does not answer: the net id field remains.
  }
  const chosen = $('net-id').value.trim();
  const options = [pickerOption('0.0.0.0.0.0', 'this device'),
    ...routes.map((route) => pickerOption(route.netId, `${route.netId} · ${route.host} · ${route.state}`))];
  if (!options.some((option) => option.value === chosen)) {
    options.push(pickerOption(chosen, `${chosen} · no route listed`));
  }
  $('device-picker').replaceChildren(...options);
  $('device-picker').value = chosen;
}

async function loadDirectory() {
  const { header, entries } = await readDirectory(state.device);
  state.directoryChecksum = header.checksum;
  showDirectory(entries);
  await readAllValues();
}

async function connect() {
  clearTimeout(state.timer);
  const generation = ++state.generation;
  const netId = parseNetId($('net-id').value);
  if (netId === null) {
    showNotice('The net id is six numbers from 0 to 255 with dots, such as 0.0.0.0.0.0.');
    return;
  }
  const path = $('service-path').value.trim();
  if (!path.startsWith('/')) {
    showNotice('The service is a path on this host, such as /KVRWebService.dll.');
    return;
  }
  localStorage.setItem('kvr-console', JSON.stringify({ path, netId: $('net-id').value.trim() }));
  const serviceUrl = new URL(path, location.href).href;
  state.device = new Device({ serviceUrl, netId });
  $('target').textContent = state.device.routed ? `${$('net-id').value.trim()} (through routing)` : 'this device';
  trend.clear();
  clearPanels();
  showPanelProblem('');
  showNotice('Reading the directory…', 'info');
  loadDevicePicker(serviceUrl);
  try {
    await loadDirectory();
    if (generation !== state.generation) return;
    showNotice('');
    tick(generation);
  } catch (error) {
    if (generation !== state.generation) return;
    state.directoryChecksum = null;
    showDirectory([]);
    showUnanswered(error);
    showNotice(errorText(error));
  }
}

function restoreSettings() {
  try {
    const saved = JSON.parse(localStorage.getItem('kvr-console') ?? 'null');
    if (saved?.path) $('service-path').value = saved.path;
    if (saved?.netId) $('net-id').value = saved.netId;
  } catch {
    localStorage.removeItem('kvr-console');
  }
}

// The login the host sees decides what the page offers: no writes for a user who may not write,
// and the audit trail for one who may read it.
async function showSession() {
  state.session = await readSession();
  $('session').textContent = sessionText(state.session);
  $('write-button').title = state.session.mayWrite ? '' : `your role ${state.session.role} reads only`;
  $('audit-link').hidden = !(state.session.mayReadAudit && state.session.auditTrail);
  updateForm();
}

function start() {
  $('object-type').replaceChildren(
    ...ValueTypes.map((type) => {
      const option = document.createElement('option');
      option.value = option.textContent = type.name;
      return option;
    }),
  );
  $('object-type').value = 'bytes';
  restoreSettings();
  $('connection').addEventListener('submit', (event) => {
    event.preventDefault();
    connect();
  });
  $('device-picker').addEventListener('change', () => {
    $('net-id').value = $('device-picker').value;
    connect();
  });
  $('access').addEventListener('submit', onAccess);
  $('object').addEventListener('input', updateForm);
  $('object-type').addEventListener('change', updateForm);
  $('search').addEventListener('input', filterRows);
  $('refresh-values').addEventListener('click', () =>
    readAllValues().catch((error) => showNotice(errorText(error))));
  $('trend-window').addEventListener('change', () => trend.setWindow(Number($('trend-window').value)));
  window.addEventListener('resize', () => trend.render());
  showSession();
  connect();
}

start();
