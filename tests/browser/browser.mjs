// The system's Chromium under Playwright: found on PATH or named by KVR_CHROMIUM, never a
// browser of Playwright's own.

import { chromium } from 'playwright-core';
import { accessSync, constants } from 'node:fs';
import { delimiter, join } from 'node:path';

const Candidates = ['chromium', 'chromium-browser', 'google-chrome', 'google-chrome-stable'];

export function findChromium() {
  if (process.env.KVR_CHROMIUM) {
    return process.env.KVR_CHROMIUM;
  }
  for (const directory of (process.env.PATH ?? '').split(delimiter)) {
    for (const name of Candidates) {
      const path = join(directory, name);
      try {
        accessSync(path, constants.X_OK);
        return path;
      } catch {
        // not here; look further
      }
    }
  }
  throw new Error(`no Chromium on PATH (${Candidates.join(', ')}); set KVR_CHROMIUM to its path`);
}

// The machine may have no network beyond loopback: keep the browser from reaching out.
export function launchBrowser() {
  return chromium.launch({
    executablePath: findChromium(),
    args: [
      '--disable-gpu',
      '--disable-quic',
      '--no-first-run',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
    ],
  });
}

// A page that collects every console error and uncaught exception.
export async function openPage(context) {
  const page = await context.newPage();
  const errors = [];
  page.on('console', (message) => {
    if (message.type() === 'error') errors.push(message.text());
  });
  page.on('pageerror', (error) => errors.push(error.message));
  return { page, errors };
}
