// One device as the console reaches it: the service on this page's origin, and the net id of
// the device the service should serve (0.0.0.0.0.0 for its own, another one through routing).

import { callReadWrite, CallError, formatNetId } from './soap.js';
import { buildSumRead, buildSumWrite, parseSumRead, parseSumWrite } from './sum_command.js';
import { describeResult } from './result_codes.js';

export const LocalNetId = new Uint8Array(6);
export const DefaultPort = 851;

export class Device {
  constructor({ serviceUrl, netId = LocalNetId, port = DefaultPort }) {
    this.serviceUrl = serviceUrl;
    this.netId = netId;
    this.port = port;
  }

  get routed() {
    return this.netId.some((byte) => byte !== 0);
  }

  describe(code) {
    return describeResult(code);
  }

  async call(command) {
    const bytes = await callReadWrite(this.serviceUrl, { ...command, netId: this.netId, port: this.port });
    // Only a routed call that failed on its way answers with no data at all.
    if (bytes.length === 0) {
      throw new CallError(
        `no data came back for net id ${formatNetId(this.netId)}: the service has no route ` +
          'for it, remote access is off, or that device is unreachable or refused the call ' +
          "(the host's error log names the reason)",
      );
    }
    return bytes;
  }

  // reads: [{address, length}] → [{result, data}]
  async sumRead(reads) {
    const command = buildSumRead(reads);
    return parseSumRead(await this.call(command), command.count);
  }

  // writes: [{address, data}] → [result]
  async sumWrite(writes) {
    const command = buildSumWrite(writes);
    return parseSumWrite(await this.call(command), command.count);
  }
}
