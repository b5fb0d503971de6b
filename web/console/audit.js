// The audit page: the device's recent writes, newest first, for users whose role may read the
// trail; who wrote which object from where, the value before and after, and how it ended.

import { describeResult } from './result_codes.js';
import { AuditError, readAuditTrail, readSession, sessionText } from './session.js';

const $ = (id) => document.getElementById(id);

function showNotice(text, kind = 'error') {
  $('notice').textContent = text;
  $('notice').dataset.kind = text ? kind : '';
}

// A value as the trail holds it: a number as it stands, a text quoted, unknown as a dash.
function valueText(value) {
  if (value === null || value === undefined) return '–';
  return typeof value === 'string' ? JSON.stringify(value) : String(value);
}

function outcomeText(line) {
  const code = Number.parseInt(line.result, 16);
  return code === 0 ? line.outcome : `${line.outcome}: ${describeResult(code)}`;
}

function buildRow(line) {
  const row = document.createElement('tr');
  row.dataset.outcome = line.outcome;
  const cells = [line.time?.replace('T', ' ').replace('Z', ''), line.user ?? '–', line.address, line.net_id,
    line.object, line.name ?? '–', valueText(line.old), valueText(line.new), outcomeText(line)];
  row.append(...cells.map((text) => {
    const td = document.createElement('td');
    td.textContent = text ?? '';
    return td;
  }));
  return row;
}

async function show() {
  const filter = { last: Number($('audit-last').value), user: $('audit-user').value.trim(), object: $('audit-object').value.trim().toUpperCase() };
  try {
    const lines = await readAuditTrail(filter);
    $('audit-table').tBodies[0].replaceChildren(...lines.reverse().map(buildRow));
    $('audit-count').textContent = `${lines.length} ${lines.length === 1 ? 'write' : 'writes'}`;
    showNotice('');
  } catch (error) {
    $('audit-table').tBodies[0].replaceChildren();
    $('audit-count').textContent = '';
    showNotice(error instanceof AuditError ? `No audit trail shown: ${error.message}` : error.message);
  }
}

async function start() {
  const session = await readSession();
  $('session').textContent = sessionText(session);
  $('audit-filter').addEventListener('submit', (event) => {
    event.preventDefault();
    show();
  });
  await show();
}

start();
