// The console in a real browser against a real host, extension and device library.

import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { appendFileSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { buildDir, sourceDir, startDevice } from './device_host.mjs';
import { launchBrowser, openPage } from './browser.mjs';

const Timeout = 30000;
const shippedTable = readFileSync(join(sourceDir, 'devices', 'kvrapi', 'device_parameters.txt'), 'utf8');

// name → address of every parameter a table declares.
function declaredParameters(table) {
  return table
    .split('\n')
    .filter((line) => line.trim() !== '' && !line.trim().startsWith('#'))
    .map((line) => line.trim().split(/\s+/))
    .map(([name, address]) => ({ name, address: address.toUpperCase() }));
}

async function waitForText(page, selector, pattern) {
  await page.waitForFunction(
    ({ selector, source, flags }) => new RegExp(source, flags).test(document.querySelector(selector)?.textContent ?? ''),
    { selector, source: pattern.source, flags: pattern.flags },
    { timeout: Timeout },
  );
  return page.textContent(selector);
}

async function openConsole(context, url) {
  const opened = await openPage(context);
  const response = await opened.page.goto(`${url}/`);
  await opened.page.waitForSelector('#objects-table tbody tr', { timeout: Timeout });
  return { ...opened, response };
}

async function access(page, object, action, value, type) {
  await page.fill('#object', object);
  if (type !== undefined) {
    await page.selectOption('#object-type', type);
  }
  if (value !== undefined) {
    await page.fill('#value', value);
  }
  await page.click(`#${action}-button`);
}

let browser;
before(async () => {
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
});

describe('one device', () => {
  let device;
  let context;
  before(async () => {
    device = await startDevice();
    context = await browser.newContext({ viewport: { width: 1280, height: 1100 } });
  });
  after(async () => {
    await context?.close();
    await device?.stop();
  });

  test('the page loads without a console error and the directory lists the table', async () => {
    const { page, errors, response } = await openConsole(context, device.url);
    assert.equal(response.status(), 200);
    // The page works under a policy that lets no inline script run.
    assert.match(response.headers()['content-security-policy'], /script-src 'self';/);
    for (const { name, address } of declaredParameters(shippedTable)) {
      const row = page.locator(`#objects-table tr[data-object="${name}"]`);
      assert.equal(await row.locator('td.address').textContent(), address, name);
    }
    assert.match(await page.textContent('#objects-table tr[data-object="control.setpoint"]'), /f32.*rw.*°C/);
    assert.match(await page.textContent('#objects-table tr[data-object="hardware.revision"]'), /u16.*ro/);
    assert.notEqual(await waitForText(page, '[data-name="identity.version"]', /\d+\.\d+/), '–');
    await waitForText(page, '#status [data-name="status.processors"]', /^\d+$/);
    await page.fill('#search', 'control.limit');
    assert.equal(await page.locator('#objects-table tbody tr:not([hidden])').count(), 2);
    assert.deepEqual(errors, []);
    await page.close();
  });

  test('a write changes the value that a later read shows', async () => {
    const { page, errors } = await openConsole(context, device.url);
    await access(page, 'control.setpoint', 'write', '19.25');
    assert.match(await waitForText(page, '#answer', /Wrote/), /0x00000000 Success/);
    await access(page, 'device.location', 'write', 'Hall 3, bay 7');
    await waitForText(page, '#answer', /Wrote device\.location/);
    await page.close();

    const later = await openConsole(context, device.url);
    await access(later.page, 'control.setpoint', 'read');
    assert.match(await waitForText(later.page, '#answer', /control\.setpoint =/), /= 19\.25\b/);
    assert.equal(await later.page.inputValue('#value'), '19.25');
    await waitForText(later.page, 'tr[data-object="device.location"] td.value', /Hall 3, bay 7/);
    assert.deepEqual([...errors, ...later.errors], []);
    await later.page.close();
  });

  test('a refused write shows its reason', async () => {
    const { page, errors } = await openConsole(context, device.url);
    await page.fill('#object', 'hardware.revision');
    assert.equal(await page.isDisabled('#write-button'), true);
    assert.match(await page.textContent('#value-hint'), /read-only/);

    await access(page, 'control.mode', 'write', '300');
    assert.match(await waitForText(page, '#answer', /Not sent/), /u8 holds 0 to 255/);

    await access(page, '2FFF:01', 'write', '1', 'u8');
    assert.match(await waitForText(page, '#answer', /refused/), /0xECA60201 no such object/);
    await access(page, '1000:07', 'write', 'x', 'text');
    assert.match(await waitForText(page, '#answer', /refused/), /0xECA60201/);
    assert.deepEqual(errors, []);
    await page.close();
  });

  test('the trend gains points, one sum read per tick', async () => {
    const { page, errors } = await openConsole(context, device.url);
    const calls = [];
    page.on('request', (request) => {
      if (request.method() === 'POST') calls.push(request.postData());
    });
    await page.check('input[aria-label="plot status.load.1min"]');
    await page.check('input[aria-label="plot status.memory.available"]');
    await page.check('input[aria-label="plot control.setpoint"]');
    const points = () => page.$eval('#trend-canvas', (canvas) => Number(canvas.dataset.points));
    const first = await points();
    await page.waitForFunction((n) => Number(document.querySelector('#trend-canvas').dataset.points) >= n + 9,
      first, { timeout: Timeout });
    assert.match(await page.textContent('#trend-legend'), /control\.setpoint: -?[\d.]+ °C/);
    // Each unit shows one way in the legend, the status panel and the table.
    const load = /^\d+\.\d{2}$/;
    assert.match(await page.textContent('#status [data-name="status.load.1min"]'), load);
    assert.match(await page.textContent('tr[data-object="status.load.1min"] td.value'), load);
    assert.match(await page.textContent('#trend-legend'), /status\.load\.1min: \d+\.\d{2}(?!\d)/);
    const time = /^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d UTC$/;
    assert.match(await page.textContent('tr[data-object="status.time"] td.value'), time);
    assert.match(await page.textContent('#status [data-name="status.time"]'), time);
    assert.match(await page.textContent('tr[data-object="status.memory.available"] td.value'), /^[\d.]+ [KMGT]iB$/);
    // Every tick is one call that reads the header, the eight status objects and the plot.
    const tick = calls.find((body) => /<indexOffset>10<\/indexOffset>/.test(body));
    assert.ok(tick, `no tick call of 10 reads among ${calls.length} calls`);
    const screenshot = join(buildDir, 'console-screenshot.png');
    await page.screenshot({ path: screenshot, fullPage: true });
    console.log(`screenshot of the console: ${screenshot}`);
    assert.deepEqual(errors, []);
    await page.close();
  });
});

describe('a table that changes while the console is open', () => {
  let device;
  let context;
  before(async () => {
    device = await startDevice();
    context = await browser.newContext();
  });
  after(async () => {
    await context?.close();
    await device?.stop();
  });

  test('the new object shows without a reload of the page', async () => {
    const { page, errors } = await openConsole(context, device.url);
    await waitForText(page, '#updated', /\d/);
    appendFileSync(join(device.dir, 'device_parameters.txt'), 'pump.speed 2006:01 u32 4 rw [rpm] 1500\n');
    // The device reloads the table at the next call; the console sees the directory's new
    // checksum in its next tick and reads the directory again.
    await page.waitForSelector('tr[data-object="pump.speed"]', { timeout: Timeout });
    assert.match(await page.textContent('tr[data-object="pump.speed"]'), /2006:01.*u32.*rw.*rpm.*1500/);
    assert.deepEqual(errors, []);
    await page.close();
  });
});

describe('a second device through routing', () => {
  const remoteNetId = '10.0.0.2.1.1';
  let deviceA;
  let deviceB;
  let context;
  before(async () => {
    deviceB = await startDevice({ table: `${shippedTable}\nsite.label 2005:01 text 32 rw "device B"\n` });
    deviceA = await startDevice({ routes: { [remoteNetId]: `${deviceB.url}/KVRWebService.dll` } });
    context = await browser.newContext();
  });
  after(async () => {
    await context?.close();
    await deviceA?.stop();
    await deviceB?.stop();
  });

  test('the console chooses the net id and reads and writes the other device', async () => {
    const { page, errors } = await openConsole(context, deviceA.url);
    assert.equal(await page.locator('tr[data-object="site.label"]').count(), 0);
    await page.fill('#net-id', remoteNetId);
    await page.click('#connection button[type="submit"]');
    await page.waitForSelector('tr[data-object="site.label"]', { timeout: Timeout });
    await waitForText(page, 'tr[data-object="site.label"] td.value', /device B/);
    assert.match(await page.textContent('#target'), /10\.0\.0\.2\.1\.1 \(through routing\)/);
    await access(page, 'control.mode', 'write', '2');
    await waitForText(page, '#answer', /Wrote control\.mode/);
    assert.deepEqual(errors, []);
    await page.close();

    const onB = await openConsole(context, deviceB.url);
    await access(onB.page, 'control.mode', 'read');
    assert.match(await waitForText(onB.page, '#answer', /control\.mode =/), /= 2\b/);
    await onB.page.close();
    // The console keeps the chosen net id; A's own objects stay as they were.
    const onA = await openConsole(context, deviceA.url);
    assert.equal(await onA.page.inputValue('#net-id'), remoteNetId);
    await onA.page.fill('#net-id', '0.0.0.0.0.0');
    await onA.page.click('#connection button[type="submit"]');
    await onA.page.waitForSelector('tr[data-object="site.label"]', { state: 'detached', timeout: Timeout });
    await access(onA.page, 'control.mode', 'read');
    assert.match(await waitForText(onA.page, '#answer', /control\.mode =/), /= 0\b/);
    await onA.page.close();
  });

  test('an unreachable device is explained', async () => {
    const { page } = await openConsole(context, deviceA.url);
    await page.fill('#net-id', '10.0.0.9.1.1');
    await page.click('#connection button[type="submit"]');
    assert.match(await waitForText(page, '#notice', /no data came back/), /10\.0\.0\.9\.1\.1.*route/);
    await page.close();
  });
});

describe('a gateway in front of devices', () => {
  const liveNetId = '10.0.0.2.1.1';
  const deadNetId = '10.0.0.9.1.1';
  let gateway;
  let device;
  let context;
  before(async () => {
    device = await startDevice({ name: 'device-b' });
    // A port that was just free: nothing listens there.
    const dead = await startDevice();
    const deadUrl = `${dead.url}/KVRWebService.dll`;
    await dead.stop();
    gateway = await startDevice({
      name: 'gateway',
      routes: { [liveNetId]: `${device.url}/KVRWebService.dll`, [deadNetId]: deadUrl },
    });
    context = await browser.newContext();
  });
  after(async () => {
    await context?.close();
    await gateway?.stop();
    await device?.stop();
  });

  test('the device picker lists the routes, and a device that does not answer is said so', async () => {
    const { page, errors } = await openConsole(context, gateway.url);
    await waitForText(page, '[data-name="identity.name"]', /^gateway$/);
    await page.waitForFunction(() => document.querySelectorAll('#device-picker option').length === 3, null, { timeout: Timeout });
    const options = await page.$$eval('#device-picker option', (all) => all.map((option) => option.textContent));
    assert.equal(options[0], 'this device');
    assert.match(options[1], /^10\.0\.0\.2\.1\.1 · 127\.0\.0\.1:\d+ · ok$/);
    assert.match(options[2], /^10\.0\.0\.9\.1\.1 · 127\.0\.0\.1:\d+ · ok$/);

    await page.selectOption('#device-picker', liveNetId);
    await waitForText(page, '[data-name="identity.name"]', /^device-b$/);
    assert.equal(await page.inputValue('#net-id'), liveNetId);
    assert.equal(await page.isVisible('#identity-problem'), false);

    await page.selectOption('#device-picker', deadNetId);
    assert.match(await waitForText(page, '#identity-problem', /does not answer/), /^Net id 10\.0\.0\.9\.1\.1 does not answer: /);
    assert.match(await page.textContent('#status-problem'), /10\.0\.0\.9\.1\.1 does not answer/);
    // Neither panel keeps the values of the device shown before.
    assert.equal(await page.textContent('[data-name="identity.name"]'), '–');
    assert.equal(await page.textContent('[data-name="status.uptime"]'), '–');
    // The picker now tells what the gateway learnt of that route.
    await page.selectOption('#device-picker', '0.0.0.0.0.0');
    await waitForText(page, '[data-name="identity.name"]', /^gateway$/);
    await waitForText(page, '#device-picker', /10\.0\.0\.9\.1\.1 · 127\.0\.0\.1:\d+ · failing/);
    assert.equal(await page.isVisible('#identity-problem'), false);
    assert.deepEqual(errors, []);
    await page.close();
  });
});

describe('behind Basic authentication and TLS', () => {
  const login = { username: 'operator', password: 'console-test-secret' };
  let device;
  before(async () => {
    device = await startDevice({ tls: true, user: login.username, password: login.password });
  });
  after(async () => {
    await device?.stop();
  });

  test('the console works with the login the browser was given', async () => {
    assert.match(device.url, /^https:/);
    const context = await browser.newContext({ httpCredentials: login, ignoreHTTPSErrors: true });
    const { page, errors } = await openConsole(context, device.url);
    await access(page, 'network.poll.interval', 'write', '250');
    await waitForText(page, '#answer', /Wrote network\.poll\.interval; the device now reads 250/);
    assert.deepEqual(errors, []);
    await context.close();
  });

  test('without the login the service answers 401', async () => {
    const context = await browser.newContext({ ignoreHTTPSErrors: true });
    const response = await context.request.get(`${device.url}/`);
    assert.equal(response.status(), 401);
    await context.close();
  });
});

describe('roles and the audit trail', () => {
  const users = [
    { name: 'operator', password: 'op-secret', role: 'write' },
    { name: 'officer', password: 'officer-secret', role: 'audit' },
    { name: 'viewer', password: 'viewer-secret', role: 'read' },
    { name: 'tuner', password: 'tuner-secret', role: 'write', objects: '2001:*' },
  ];
  let device;
  before(async () => {
    device = await startDevice({ users, audit: true });
  });
  after(async () => {
    await device?.stop();
  });
  const login = (name) => {
    const user = users.find((entry) => entry.name === name);
    return browser.newContext({ httpCredentials: { username: user.name, password: user.password } });
  };

  test('a read user reads, and its writes are greyed out and refused in words', async () => {
    const context = await login('viewer');
    const { page, errors } = await openConsole(context, device.url);
    assert.equal(await waitForText(page, '#session', /Signed in/), 'Signed in as viewer (read: reads only)');
    await page.fill('#object', 'control.setpoint');
    assert.equal(await page.isDisabled('#write-button'), true);
    assert.match(await page.textContent('#value-hint'), /Your role read reads only/);
    assert.equal(await page.isVisible('#audit-link'), false);
    await access(page, 'control.setpoint', 'read');
    assert.match(await waitForText(page, '#answer', /control\.setpoint =/), /= 21\.5\b/);
    // A write sent all the same is refused by the device, in words.
    await page.fill('#object', 'control.setpoint');
    await page.fill('#value', '18');
    await page.$eval('#write-button', (button) => { button.disabled = false; });
    await page.click('#write-button');
    assert.match(await waitForText(page, '#answer', /refused/), /0xA03D0201 Write access denied for this user/);
    const audit = await context.request.get(`${device.url}/audit`);
    assert.equal(audit.status(), 403);
    assert.deepEqual(errors, []);
    await context.close();
  });

  test('a write user writes, and the audit page shows who changed what from which value', async () => {
    const context = await login('operator');
    const { page, errors } = await openConsole(context, device.url);
    assert.equal(await waitForText(page, '#session', /Signed in/), 'Signed in as operator (write: reads and writes)');
    await access(page, 'control.setpoint', 'write', '19.5');
    await waitForText(page, '#answer', /Wrote control\.setpoint/);
    assert.equal(await page.isVisible('#audit-link'), true);
    await page.click('#audit-link');
    await page.waitForSelector('#audit-table tbody tr', { timeout: Timeout });
    const row = page.locator('#audit-table tbody tr[data-outcome="written"]').first();
    const cells = await row.locator('td').allTextContents();
    assert.deepEqual(cells.slice(1), ['operator', '127.0.0.1', '0.0.0.0.0.0', '2001:01', 'control.setpoint',
      '21.5', '19.5', 'written']);
    // The refused write of the read user stands there too, with its reason.
    const refused = await page.locator('#audit-table tbody tr[data-outcome="refused"]').first().locator('td').allTextContents();
    assert.equal(refused[1], 'viewer');
    assert.match(refused[8], /refused: 0xA03D0201 Write access denied for this user/);
    await page.screenshot({ path: join(buildDir, 'audit-screenshot.png'), fullPage: true });
    assert.deepEqual(errors, []);
    await context.close();
  });

  test('an auditor reads the trail, narrowed by user, and may not write', async () => {
    const context = await login('officer');
    const { page, errors } = await openConsole(context, device.url);
    assert.match(await waitForText(page, '#session', /Signed in/), /officer \(audit: reads only\)/);
    await page.fill('#object', 'control.mode');
    assert.equal(await page.isDisabled('#write-button'), true);
    await page.click('#audit-link');
    await page.waitForSelector('#audit-table tbody tr', { timeout: Timeout });
    await page.fill('#audit-user', 'operator');
    await page.click('#audit-filter button[type="submit"]');
    await page.waitForFunction(() => [...document.querySelectorAll('#audit-table tbody tr td:nth-child(2)')]
      .every((cell) => cell.textContent === 'operator'), null, { timeout: Timeout });
    assert.match(await page.textContent('#audit-count'), /^\d+ writes?$/);
    assert.deepEqual(errors, []);
    await context.close();
  });

  test('a writer held to some objects may write those only', async () => {
    const context = await login('tuner');
    const { page, errors } = await openConsole(context, device.url);
    assert.equal(await waitForText(page, '#session', /Signed in/), 'Signed in as tuner (write: writes 2001:* only)');
    await page.fill('#object', 'device.location');
    assert.equal(await page.isDisabled('#write-button'), true);
    assert.match(await page.textContent('#value-hint'), /You may write 2001:\* only/);
    await access(page, 'control.mode', 'write', '3');
    await waitForText(page, '#answer', /Wrote control\.mode/);
    assert.deepEqual(errors, []);
    await context.close();
  });

  test('the audit page tells a read user it may not see the trail', async () => {
    const context = await login('viewer');
    const { page, errors } = await openPage(context);
    await page.goto(`${device.url}/audit.html`);
    assert.match(await waitForText(page, '#notice', /No audit trail/), /your role may not read the audit trail/);
    assert.equal(await page.locator('#audit-table tbody tr').count(), 0);
    // The page's own fetch of /audit is answered 403; Chromium reports that as a console error.
    assert.ok(errors.every((error) => /403/.test(error)), errors.join('\n'));
    await context.close();
  });
});
