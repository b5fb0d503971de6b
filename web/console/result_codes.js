// The texts of the result words a device answers with, per call (faults) and per object.
// The tests compare this table with the one the service itself uses.

export const ResultCodeTexts = new Map([
  [0x00000000, 'Success'],
  [0xa03d0001, 'Unspecific error'],
  [0xa03d0002, 'Invalid HTTP method (POST required)'],
  [0xa03d0003, 'Invalid SOAP message'],
  [0xa03d0004, 'Invalid content-type (text/xml required)'],
  [0xa03d0005, 'Maximum length of SOAP message reached'],
  [0xa03d0100, 'Out of memory'],
  [0xa03d0101, 'Readbuffer too small'],
  [0xa03d0102, 'Invalid writebuffer'],
  [0xa03d0103, 'Out of range'],
  [0xa03d0104, 'Invalid argument'],
  [0xa03d0105, 'Maximum amount of subcommands reached'],
  [0xa03d0106, 'Maximum length of readbuffer reached'],
  [0xa03d0107, 'Maximum length of writebuffer reached'],
  [0xeca60001, 'a read, write or close outside an open'],
  [0xeca60002, 'a path setting in the registry is not text or empty'],
  [0xeca60003, 'the parameter table is missing or has a bad line'],
  [0xeca60004, 'the parameter store cannot be read or parsed'],
  [0xeca60005, 'out of memory'],
  [0xeca60006, 'internal error'],
  [0xeca60102, 'the read length is 0'],
  [0xeca60104, 'the read length is above 1 MiB'],
  [0xeca60201, 'unknown object'],
  [0xeca60202, 'the object is read-only'],
  [0xeca60203, 'wrong size: the value does not fit the object, or the read buffer is too short'],
  [0xeca60204, 'a null buffer or count'],
  [0xeca60205, 'the system did not report a status value'],
  [0xeca60206, 'the written value could not be made durable; nothing changed'],
  [0xecaf0421, 'no port of the remote-access library could be opened'],
]);

export function hexCode(code) {
  return `0x${(code >>> 0).toString(16).toUpperCase().padStart(8, '0')}`;
}

export function resultText(code) {
  return ResultCodeTexts.get(code >>> 0) ?? 'Unknown error';
}

// "0xECA60202 the object is read-only"
export function describeResult(code) {
  return `${hexCode(code)} ${resultText(code)}`;
}
