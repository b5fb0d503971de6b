// The console's copy of the result-code texts says what the service's own tables say.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { hexCode, ResultCodeTexts } from '../../web/console/result_codes.js';

test("the console's result texts are the service's, code for code", () => {
  const service = JSON.parse(execFileSync(process.env.KVR_RESULT_TEXTS, { encoding: 'utf8' }));
  const console = Object.fromEntries([...ResultCodeTexts].map(([code, text]) => [hexCode(code), text]));
  assert.deepEqual(console, service);
});
