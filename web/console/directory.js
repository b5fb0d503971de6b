// The device's object directory (index 1002): a header, then pages of entries that name
// every object with its address, type, size, access and unit.

import { typeByCode } from './values.js';

export const DirectoryIndex = 0x1002;
export const HeaderAddress = { index: DirectoryIndex, subIndex: 1 };
export const HeaderSize = 16;
const LayoutVersion = 1;
const WrongSize = 0xeca60203;
const UnknownObject = 0xeca60201;
const Attempts = 3;

export class DirectoryError extends Error {}

export function parseHeader(bytes) {
  if (bytes.length !== HeaderSize) {
    throw new DirectoryError(`the directory header is ${bytes.length} bytes, not ${HeaderSize}`);
  }
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  const header = {
    version: view.getUint16(0, true),
    pageCount: view.getUint16(2, true),
    entryCount: view.getUint32(4, true),
    length: view.getUint32(8, true),
    checksum: view.getUint32(12, true),
  };
  if (header.version !== LayoutVersion) {
    throw new DirectoryError(`directory layout ${header.version} is not known to this console`);
  }
  return header;
}

export function fnv1a(bytes) {
  let hash = 0x811c9dc5;
  for (const byte of bytes) {
    hash = Math.imul(hash ^ byte, 0x01000193) >>> 0;
  }
  return hash;
}

function readEntry(view, offset) {
  const length = view.getUint16(offset, true);
  const nameLength = view.getUint8(offset + 11);
  const unitAt = offset + 12 + nameLength;
  if (length < 13 || unitAt >= offset + length || offset + length > view.byteLength) {
    throw new DirectoryError(`a directory entry at byte ${offset} is malformed`);
  }
  const unitLength = view.getUint8(unitAt);
  if (unitAt + 1 + unitLength > offset + length) {
    throw new DirectoryError(`a directory entry at byte ${offset} is malformed`);
  }
  const text = (from, count) =>
    new TextDecoder().decode(new Uint8Array(view.buffer, view.byteOffset + from, count));
  const typeCode = view.getUint8(offset + 5);
  const access = view.getUint8(offset + 6);
  return {
    length,
    entry: {
      index: view.getUint16(offset + 2, true),
      subIndex: view.getUint8(offset + 4),
      type: typeByCode(typeCode) ?? null,
      writable: (access & 1) !== 0,
      live: (access & 2) !== 0,
      size: view.getUint32(offset + 7, true),
      name: text(offset + 12, nameLength),
      unit: text(unitAt + 1, unitLength),
    },
  };
}

// The entries of the pages' bytes, all pages joined.
export function parseEntries(bytes, header) {
  if (bytes.length !== header.length || fnv1a(bytes) !== header.checksum) {
    throw new DirectoryError('the directory pages do not match their header');
  }
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  const entries = [];
  for (let offset = 0; offset < bytes.length; ) {
    if (offset + 13 > bytes.length) {
      throw new DirectoryError(`the directory ends inside an entry at byte ${offset}`);
    }
    const { length, entry } = readEntry(view, offset);
    entries.push(entry);
    offset += length;
  }
  if (entries.length !== header.entryCount) {
    throw new DirectoryError(`the directory holds ${entries.length} entries, not ${header.entryCount}`);
  }
  return entries;
}

function sameHeader(a, b) {
  return (
    a.pageCount === b.pageCount && a.length === b.length && a.checksum === b.checksum
  );
}

function joinPages(pages) {
  const joined = new Uint8Array(pages.reduce((sum, page) => sum + page.length, 0));
  let offset = 0;
  for (const page of pages) {
    joined.set(page, offset);
    offset += page.length;
  }
  return joined;
}

async function readHeader(device) {
  const [answer] = await device.sumRead([{ address: HeaderAddress, length: HeaderSize }]);
  if (answer.result === UnknownObject) {
    throw new DirectoryError('this device has no object directory; objects are reached by address');
  }
  if (answer.result !== 0) {
    throw new DirectoryError(`the directory header cannot be read: ${device.describe(answer.result)}`);
  }
  return parseHeader(answer.data);
}

// 64 pages of at most 64 KiB, with their result entries, stay inside one call's read buffer.
const PagesPerCall = 64;
const MaxPageLength = 0x10000;

// Pages first to first+count-1, with the header read in the same call; null when the
// directory changed since the header that sized the read.
async function readPages(device, header, first, count) {
  const pageLength = Math.min(header.length, MaxPageLength);
  const reads = [{ address: HeaderAddress, length: HeaderSize }];
  for (let page = first; page < first + count; ++page) {
    reads.push({ address: { index: DirectoryIndex, subIndex: 2 + page }, length: pageLength });
  }
  const [headerAnswer, ...pageAnswers] = await device.sumRead(reads);
  if (headerAnswer.result !== 0) {
    throw new DirectoryError(`the directory header cannot be read: ${device.describe(headerAnswer.result)}`);
  }
  const current = parseHeader(headerAnswer.data);
  if (!sameHeader(current, header) || pageAnswers.some((answer) => answer.result === WrongSize)) {
    return { changed: current };
  }
  const failed = pageAnswers.find((answer) => answer.result !== 0);
  if (failed !== undefined) {
    throw new DirectoryError(`a directory page cannot be read: ${device.describe(failed.result)}`);
  }
  return { pages: pageAnswers.map((answer) => answer.data) };
}

// Every page is read together with the header, so that all of them come from one table;
// the read starts over when the table changed since the header that sized it.
export async function readDirectory(device) {
  let header = await readHeader(device);
  for (let attempt = 0; attempt < Attempts; ++attempt) {
    const pages = [];
    let changed = null;
    for (let first = 0; first < header.pageCount && !changed; first += PagesPerCall) {
      const count = Math.min(PagesPerCall, header.pageCount - first);
      const read = await readPages(device, header, first, count);
      changed = read.changed ?? null;
      pages.push(...(read.pages ?? []));
    }
    if (!changed) {
      return { header, entries: parseEntries(joinPages(pages), header) };
    }
    header = changed;
  }
  throw new DirectoryError('the directory kept changing while it was read; try again');
}
