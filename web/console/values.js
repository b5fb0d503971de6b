// The value types of device objects: how their bytes read as values and how a typed text
// becomes bytes to write. The codes are those of the device's directory.

const integer = (name, size, signed) => ({ name, size, kind: 'integer', signed });

export const ValueTypes = [
  integer('u8', 1, false),
  integer('u16', 2, false),
  integer('u32', 4, false),
  integer('u64', 8, false),
  integer('i8', 1, true),
  integer('i16', 2, true),
  integer('i32', 4, true),
  integer('i64', 8, true),
  { name: 'f32', size: 4, kind: 'float' },
  { name: 'f64', size: 8, kind: 'float' },
  { name: 'text', size: 0, kind: 'text' },
  { name: 'bytes', size: 0, kind: 'bytes' },
];

export function typeByCode(code) {
  return ValueTypes[code];
}

export function typeByName(name) {
  return ValueTypes.find((type) => type.name === name);
}

export function isNumeric(type) {
  return type.kind === 'integer' || type.kind === 'float';
}

// Thrown when a text does not fit an object; the message says why, for the form to show.
export class ValueError extends Error {}

function integerRange(type) {
  const bits = BigInt(type.size * 8);
  return type.signed
    ? [-(1n << (bits - 1n)), (1n << (bits - 1n)) - 1n]
    : [0n, (1n << bits) - 1n];
}

function readInteger(type, view) {
  switch (type.size) {
    case 1:
      return BigInt(type.signed ? view.getInt8(0) : view.getUint8(0));
    case 2:
      return BigInt(type.signed ? view.getInt16(0, true) : view.getUint16(0, true));
    case 4:
      return BigInt(type.signed ? view.getInt32(0, true) : view.getUint32(0, true));
    default:
      return type.signed ? view.getBigInt64(0, true) : view.getBigUint64(0, true);
  }
}

export function toHex(bytes) {
  return Array.from(bytes, (byte) => byte.toString(16).padStart(2, '0')).join('');
}

// The value of an object's bytes: a BigInt for integers, a number for floats, a string for
// texts, the bytes themselves for byte blocks. Null when the length does not fit the type.
export function decodeValue(type, bytes) {
  if (type.size !== 0 && bytes.length !== type.size) {
    return null;
  }
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  switch (type.kind) {
    case 'integer':
      return readInteger(type, view);
    case 'float':
      return type.size === 4 ? view.getFloat32(0, true) : view.getFloat64(0, true);
    case 'text':
      return new TextDecoder().decode(bytes);
    default:
      return bytes;
  }
}

// The shortest decimal text that reads back as the same single-precision value.
function shortestFloat32(value) {
  for (let digits = 1; digits < 9; ++digits) {
    const text = String(Number.parseFloat(value.toPrecision(digits)));
    if (Math.fround(Number(text)) === value) {
      return text;
    }
  }
  return String(Number.parseFloat(value.toPrecision(9)));
}

export function formatValue(type, bytes) {
  const value = decodeValue(type, bytes);
  if (value === null) {
    return `${bytes.length} bytes: ${toHex(bytes)}`;
  }
  if (type.kind === 'bytes') {
    return toHex(value);
  }
  if (type.kind === 'float' && type.size === 4) {
    return shortestFloat32(value);
  }
  return String(value);
}

// A numeric value for a plot, or null.
export function plotValue(type, bytes) {
  const value = decodeValue(type, bytes);
  return value === null || !isNumeric(type) ? null : Number(value);
}

function encodeInteger(type, text) {
  const trimmed = text.trim();
  if (!/^-?(0x[0-9a-f]+|\d+)$/i.test(trimmed)) {
    throw new ValueError(`"${text}" is not a whole number (decimal or 0x hex)`);
  }
  const negative = trimmed.startsWith('-');
  const magnitude = BigInt(negative ? trimmed.slice(1) : trimmed);
  const value = negative ? -magnitude : magnitude;
  const [low, high] = integerRange(type);
  if (value < low || value > high) {
    throw new ValueError(`${type.name} holds ${low} to ${high}; ${value} is outside`);
  }
  const bytes = new Uint8Array(type.size);
  const view = new DataView(bytes.buffer);
  const bits = BigInt.asUintN(type.size * 8, value);
  if (type.size === 8) {
    view.setBigUint64(0, bits, true);
  } else if (type.size === 4) {
    view.setUint32(0, Number(bits), true);
  } else if (type.size === 2) {
    view.setUint16(0, Number(bits), true);
  } else {
    view.setUint8(0, Number(bits));
  }
  return bytes;
}

const MaxFloat32 = 3.4028234663852886e38;

function encodeFloat(type, text) {
  const value = Number(text.trim());
  if (text.trim() === '' || !Number.isFinite(value)) {
    throw new ValueError(`"${text}" is not a number`);
  }
  if (type.size === 4 && Math.abs(value) > MaxFloat32) {
    throw new ValueError(`f32 holds at most ${MaxFloat32} in magnitude`);
  }
  const bytes = new Uint8Array(type.size);
  const view = new DataView(bytes.buffer);
  type.size === 4 ? view.setFloat32(0, value, true) : view.setFloat64(0, value, true);
  return bytes;
}

function encodeText(size, text) {
  const bytes = new TextEncoder().encode(text);
  if (size !== null && bytes.length > size) {
    throw new ValueError(`the text is ${bytes.length} bytes; this object holds at most ${size}`);
  }
  return bytes;
}

function encodeBytes(size, text) {
  const digits = text.replace(/\s+/g, '');
  if (!/^([0-9a-f]{2})*$/i.test(digits)) {
    throw new ValueError('a byte block is written as pairs of hex digits');
  }
  if (size !== null && digits.length !== 2 * size) {
    throw new ValueError(`this object takes exactly ${size} bytes (${2 * size} hex digits)`);
  }
  return Uint8Array.from(digits.match(/../g) ?? [], (pair) => Number.parseInt(pair, 16));
}

// The bytes to write for a text typed into the form; throws ValueError with the reason. A size
// of null leaves the length of a text or byte block to the device.
export function encodeValue(type, size, text) {
  switch (type.kind) {
    case 'integer':
      return encodeInteger(type, text);
    case 'float':
      return encodeFloat(type, text);
    case 'text':
      return encodeText(size, text);
    default:
      return encodeBytes(size, text);
  }
}
