// The texts of the result words a device answers with, per call (faults) and per object: the
// extension's own and both device libraries'. A test compares them with the service's tables.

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
  [0xa03d0201, 'Write access denied for this user'],
  [0xeca60001, 'a read, write or close outside an open'],
  [0xeca60002, 'a path setting of the device in the registry is not text or empty'],
  [0xeca60003, "the device's parameter table is missing or has a bad line"],
  [0xeca60004, "the device's parameter store cannot be read or parsed"],
  [0xeca60005, 'the device library ran out of memory'],
  [0xeca60006, 'internal error of the device library'],
  [0xeca60102, 'the subcommand asks for 0 bytes'],
  [0xeca60104, 'the subcommand asks for more than 1 MiB'],
  [0xeca60201, 'no such object'],
  [0xeca60202, 'the object is read-only'],
  [0xeca60203, 'wrong size: the value does not fit the object, or the read is too short'],
  [0xeca60204, 'a null buffer or count'],
  [0xeca60205, 'the system did not report this status value'],
  [0xeca60206, 'the value could not be saved durably; nothing changed'],
  [0xeca80001, 'function not supported by the remote-access library'],
  [0xeca80002, 'unknown port of the remote-access library'],
  [0xeca80003, 'null target, or null buffer with a length'],
  [0xeca80004, 'index group other than a remote sum read or sum write'],
  [0xeca80005, 'the remote-access library ran out of memory'],
  [0xeca80006, 'internal error of the remote-access library'],
  [0xeca80101, "no route names the device's network identifier"],
  [0xeca80102, 'the device could not be reached'],
  [0xeca80103, 'the device did not answer in time'],
  [0xeca80104, "the device's web service answered with an HTTP error"],
  [0xeca80105, 'the device answered with a SOAP fault'],
  [0xeca80106, "the device's answer is unusable (no or bad ppRdData)"],
  [0xeca80107, 'the call to the device failed on the way'],
  [0xeca80108, 'too many calls to failing devices in flight; refused without a call'],
  [0xeca80109, 'too many calls to this device in flight; refused without a call'],
  [0xeca8010a, 'the device failed repeatedly; calls to it fail at once until a probe call gets through'],
  [0xeca8010b, "the device answered slower than the route's HuxSlowCallMs; counts toward suspending the route"],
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
