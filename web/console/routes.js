// The gateway's routes to other devices (object 1003:01): a 12-byte header, then one entry per
// route with its net id, target host, state, calls, mean answer time and last error.

import { formatNetId } from './soap.js';

export const RoutesAddress = { index: 0x1003, subIndex: 1 };
export const RoutesSize = 0x10000;
const LayoutVersion = 1;
const HeaderSize = 12;
const FixedEntrySize = 28;
const States = ['ok', 'failing', 'suspended'];
const decoder = new TextDecoder();

export class RouteListError extends Error {}

// bytes → {routingOn, configured, routes: [{netId, host, state, calls, meanLatencyMs, lastError, lastProblem}]}
export function parseRouteList(bytes) {
  if (bytes.length < HeaderSize) {
    throw new RouteListError(`the list of routes is ${bytes.length} bytes, shorter than its header`);
  }
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  if (view.getUint16(0, true) !== LayoutVersion) {
    throw new RouteListError(`route list layout ${view.getUint16(0, true)} is not known to this console`);
  }
  const listed = view.getUint32(4, true);
  const routes = [];
  let at = HeaderSize;
  for (let i = 0; i < listed; i++) {
    const length = at + 2 <= bytes.length ? view.getUint16(at, true) : 0;
    if (length < FixedEntrySize || at + length > bytes.length) {
      throw new RouteListError(`route ${i + 1} of ${listed} is cut short`);
    }
    const hostLength = bytes[at + 26];
    const problemAt = at + 27 + hostLength;
    routes.push({
      netId: formatNetId(bytes.subarray(at + 2, at + 8)),
      state: States[bytes[at + 8]] ?? 'unknown',
      calls: view.getBigUint64(at + 10, true),
      meanLatencyMs: view.getUint32(at + 18, true) / 1000,
      lastError: view.getUint32(at + 22, true),
      host: decoder.decode(bytes.subarray(at + 27, problemAt)),
      lastProblem: decoder.decode(bytes.subarray(problemAt + 1, problemAt + 1 + bytes[problemAt])),
    });
    at += length;
  }
  return { routingOn: (view.getUint16(2, true) & 1) !== 0, configured: view.getUint32(8, true), routes };
}

// The routes of the device the call goes to.
export async function readRoutes(device) {
  const [answer] = await device.sumRead([{ address: RoutesAddress, length: RoutesSize }]);
  if (answer.result !== 0) {
    throw new RouteListError(`the device lists no routes: ${device.describe(answer.result)}`);
  }
  return parseRouteList(answer.data);
}
