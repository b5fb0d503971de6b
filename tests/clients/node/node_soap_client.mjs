// A read of the device's name, a write, a read-back, refused subcommands, a fault and a read
// of the local device by the empty netId through node soap, built from the service's WSDL with
// its default options. Usage: node node_soap_client.mjs WSDL_URL DEVICE_NAME
import soap from 'soap';

const SumRead = 0xf080;
const SumWrite = 0xf081;
const DeviceName = 0x10000001; // 1000:01, text
const SoftwareVersion = 0x10000002; // 1000:02, text
const CalibrationCurve = 0x20030002; // 2003:02, 16 bytes
const HardwareRevision = 0x20040001; // 2004:01, read-only
const UnknownObject = 0x20990001;
const ReadOnly = 0xeca60202;
const Unknown = 0xeca60201;
const Curve = Buffer.from([0x00, 0xff, 0x3c, 0x26, 0x0d, 0x0a, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9]);

function fail(text) {
  console.error(text);
  process.exit(1);
}

function expect(what, got, wanted) {
  if (JSON.stringify(got) !== JSON.stringify(wanted)) {
    fail(`${what}: got ${JSON.stringify(got)}, wanted ${JSON.stringify(wanted)}`);
  }
}

async function call(client, group, records, data = Buffer.alloc(0), readLength = 0, netId = '0.0.0.0.0.0') {
  const payload = Buffer.alloc(12 * records.length);
  records.forEach(([offset, length], i) => {
    payload.writeUInt32LE(group, 12 * i);
    payload.writeUInt32LE(offset, 12 * i + 4);
    payload.writeUInt32LE(length, 12 * i + 8);
  });
  // node soap hands base64Binary over as its text, both ways.
  const [answer] = await client.ReadWriteAsync({
    netId, nPort: 851, indexGroup: group, indexOffset: records.length, cbRdLen: readLength,
    pwrData: Buffer.concat([payload, data]).toString('base64'),
  });
  if (typeof answer.ppRdData !== 'string') {
    fail(`ppRdData: got ${JSON.stringify(answer.ppRdData)}, wanted its text`);
  }
  return Buffer.from(answer.ppRdData, 'base64');
}

async function sumRead(client, records, netId) {
  const answer = await call(client, SumRead, records, undefined, 8 * records.length + 256, netId);
  const results = [];
  const values = [];
  let at = 8 * records.length;
  records.forEach((_, i) => {
    results.push(answer.readUInt32LE(8 * i));
    const count = answer.readUInt32LE(8 * i + 4);
    values.push(answer.subarray(at, at + count).toString('latin1'));
    at += count;
  });
  return [results, values];
}

const [wsdl, deviceName] = process.argv.slice(2);
const client = await soap.createClientAsync(wsdl);
expect('device name', await sumRead(client, [[DeviceName, 64]]), [[0], [deviceName]]);
const written = await call(client, SumWrite, [[CalibrationCurve, 16], [HardwareRevision, 2]],
  Buffer.concat([Curve, Buffer.from([7, 0])]), 8);
expect('write', [written.readUInt32LE(0), written.readUInt32LE(4)], [0, ReadOnly]);
expect('read-back', await sumRead(client, [[CalibrationCurve, 16], [UnknownObject, 4]]),
  [[0, Unknown], [Curve.toString('latin1'), '']]);
expect('empty netId', await sumRead(client, [[SoftwareVersion, 64]], ''), [[0], ['1.1.0.5']]);
try {
  await call(client, SumRead, Array(301).fill([SoftwareVersion, 64]), undefined, 4096);
  fail('fault: the call succeeded');
} catch (error) {
  const fault = error.root?.Envelope?.Body?.Fault;
  if (!fault) {
    throw error;
  }
  expect('fault', [fault.faultcode, fault.faultstring],
    ['-1606614779', 'Maximum amount of subcommands reached']);
  expect('fault message', error.message, '-1606614779: Maximum amount of subcommands reached');
}
console.log('node soap: device name, write, read-back, empty netId and fault as expected');
