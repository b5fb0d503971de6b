// The buffers of one sum command: 12-byte subcommand records out; 8-byte result entries and
// the data read, or 4-byte result words, back. Every field is little-endian.

export const SumReadGroup = 0xf080;
export const SumWriteGroup = 0xf081;
export const MaxSubcommands = 300;
export const MaxReadBufferLength = 0x500000;

const RecordSize = 12;
const ReadResultSize = 8;
const ResultWordSize = 4;

export function indexOffsetOf(address) {
  return ((address.index << 16) | address.subIndex) >>> 0;
}

function checkCount(count) {
  if (count < 1 || count > MaxSubcommands) {
    throw new RangeError(`a sum command holds 1 to ${MaxSubcommands} objects, not ${count}`);
  }
}

// reads: [{address, length}]. Returns the parameters of the ReadWrite call.
export function buildSumRead(reads) {
  checkCount(reads.length);
  const records = new Uint8Array(RecordSize * reads.length);
  const view = new DataView(records.buffer);
  let readLength = ReadResultSize * reads.length;
  reads.forEach(({ address, length }, i) => {
    view.setUint32(i * RecordSize, SumReadGroup, true);
    view.setUint32(i * RecordSize + 4, indexOffsetOf(address), true);
    view.setUint32(i * RecordSize + 8, length, true);
    readLength += length;
  });
  if (readLength > MaxReadBufferLength) {
    throw new RangeError(`the answer could need ${readLength} bytes, more than a call may carry`);
  }
  return {
    indexGroup: SumReadGroup,
    count: reads.length,
    readLength,
    writeData: records,
  };
}

// One {result, data} per subcommand, in order.
export function parseSumRead(bytes, count) {
  if (bytes.length < ReadResultSize * count) {
    throw new Error(`the answer holds ${bytes.length} bytes, too few for ${count} results`);
  }
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  const entries = [];
  let offset = ReadResultSize * count;
  for (let i = 0; i < count; ++i) {
    const result = view.getUint32(i * ReadResultSize, true);
    const length = view.getUint32(i * ReadResultSize + 4, true);
    if (offset + length > bytes.length) {
      throw new Error(`the answer ends inside the data of object ${i + 1}`);
    }
    entries.push({ result, data: bytes.slice(offset, offset + length) });
    offset += length;
  }
  return entries;
}

// writes: [{address, data: Uint8Array}].
export function buildSumWrite(writes) {
  checkCount(writes.length);
  const dataLength = writes.reduce((sum, { data }) => sum + data.length, 0);
  const buffer = new Uint8Array(RecordSize * writes.length + dataLength);
  const view = new DataView(buffer.buffer);
  let offset = RecordSize * writes.length;
  writes.forEach(({ address, data }, i) => {
    view.setUint32(i * RecordSize, SumWriteGroup, true);
    view.setUint32(i * RecordSize + 4, indexOffsetOf(address), true);
    view.setUint32(i * RecordSize + 8, data.length, true);
    buffer.set(data, offset);
    offset += data.length;
  });
  return {
    indexGroup: SumWriteGroup,
    count: writes.length,
    readLength: ResultWordSize * writes.length,
    writeData: buffer,
  };
}

// One result word per subcommand; a short answer would read as success, so it is refused.
export function parseSumWrite(bytes, count) {
  if (bytes.length !== ResultWordSize * count) {
    throw new Error(`the answer holds ${bytes.length} bytes, not ${count} result words`);
  }
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  return Array.from({ length: count }, (_, i) => view.getUint32(i * ResultWordSize, true));
}
