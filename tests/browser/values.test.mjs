// The console's own codecs, in Node: what a typed text becomes, and what bytes read as.

import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { decodeValue, encodeValue, formatValue, typeByName, ValueError } from '../../web/console/values.js';
import { buildSumRead, parseSumRead, parseSumWrite } from '../../web/console/sum_command.js';
import { axisLabel, showInUnit } from '../../web/console/units.js';
import { readFileSync } from 'node:fs';

const bytes = (...values) => Uint8Array.from(values);

describe('a typed text becomes the bytes of its type', () => {
  const cases = [
    ['u8 at its top', 'u8', 1, '255', bytes(0xff)],
    ['u16 in hex', 'u16', 2, '0x1234', bytes(0x34, 0x12)],
    ['i8 at its bottom', 'i8', 1, '-128', bytes(0x80)],
    ['i32 negative', 'i32', 4, '-1000', bytes(0x18, 0xfc, 0xff, 0xff)],
    ['u64 above 2^53', 'u64', 8, '18446744073709551615', new Uint8Array(8).fill(0xff)],
    ['i64 at its bottom', 'i64', 8, '-9223372036854775808', bytes(0, 0, 0, 0, 0, 0, 0, 0x80)],
    ['f32', 'f32', 4, '21.5', bytes(0, 0, 0xac, 0x41)],
    ['f64', 'f64', 8, '-2', bytes(0, 0, 0, 0, 0, 0, 0, 0xc0)],
    ['text in UTF-8', 'text', 4, '°C', bytes(0xc2, 0xb0, 0x43)],
    ['empty text', 'text', 4, '', bytes()],
    ['bytes with blanks', 'bytes', 2, 'ab 01', bytes(0xab, 0x01)],
  ];
  for (const [name, type, size, text, expected] of cases) {
    test(name, () => {
      assert.deepEqual(encodeValue(typeByName(type), size, text), expected);
    });
  }
});

describe('a text that does not fit is refused with the reason', () => {
  const cases = [
    ['u8 one past its top', 'u8', 1, '256', /0 to 255/],
    ['i16 one below its bottom', 'i16', 2, '-32769', /-32768 to 32767/],
    ['a fraction for an integer', 'u32', 4, '1.5', /not a whole number/],
    ['a word for a float', 'f64', 8, 'warm', /not a number/],
    ['an empty float', 'f32', 4, ' ', /not a number/],
    ['f32 out of range', 'f32', 4, '1e39', /f32 holds at most/],
    ['text one byte too long', 'text', 2, '°C', /3 bytes; this object holds at most 2/],
    ['bytes of the wrong length', 'bytes', 2, 'ab', /exactly 2 bytes/],
    ['bytes that are no hex', 'bytes', 1, 'zz', /pairs of hex digits/],
  ];
  for (const [name, type, size, text, reason] of cases) {
    test(name, () => {
      assert.throws(() => encodeValue(typeByName(type), size, text), (error) => error instanceof ValueError && reason.test(error.message));
    });
  }
});

describe('bytes read as values', () => {
  test('f32 shows the shortest text that reads back the same', () => {
    assert.equal(formatValue(typeByName('f32'), encodeValue(typeByName('f32'), 4, '0.1')), '0.1');
    assert.equal(formatValue(typeByName('f32'), encodeValue(typeByName('f32'), 4, '19.25')), '19.25');
  });
  test('a length that does not fit the type shows the raw bytes', () => {
    assert.equal(decodeValue(typeByName('u16'), bytes(1)), null);
    assert.equal(formatValue(typeByName('u16'), bytes(1, 2, 3)), '3 bytes: 010203');
  });
  test('i64 keeps every digit', () => {
    assert.equal(formatValue(typeByName('i64'), bytes(1, 0, 0, 0, 0, 0, 0, 0x80)), '-9223372036854775807');
  });
});

describe('sum-command buffers', () => {
  test('a read asks for room for every result entry and every length', () => {
    const command = buildSumRead([{ address: { index: 0x2001, subIndex: 1 }, length: 4 }, { address: { index: 0x1000, subIndex: 2 }, length: 32 }]);
    assert.equal(command.readLength, 8 * 2 + 4 + 32);
    assert.deepEqual(command.writeData.slice(0, 12), bytes(0x80, 0xf0, 0, 0, 1, 0, 0x01, 0x20, 4, 0, 0, 0));
  });
  test('results and data are split per object', () => {
    const answer = bytes(0, 0, 0, 0, 2, 0, 0, 0, 0x01, 0x02, 0xa6, 0xec, 0, 0, 0, 0, 0xaa, 0xbb);
    const entries = parseSumRead(answer, 2);
    assert.deepEqual(entries.map((entry) => entry.result), [0, 0xeca60201]);
    assert.deepEqual(entries[0].data, bytes(0xaa, 0xbb));
  });
  test('an answer that ends inside the data is refused', () => {
    assert.throws(() => parseSumRead(bytes(0, 0, 0, 0, 4, 0, 0, 0, 1), 1), /ends inside/);
  });
  test('a write answer of the wrong length is refused, not read as success', () => {
    assert.throws(() => parseSumWrite(bytes(0, 0, 0, 0), 2), /not 2 result words/);
  });
});

describe('a number shows in its unit as the client shows it', () => {
  // The table the client's test reads too.
  const table = readFileSync(new URL('../wire/unit_cases.tsv', import.meta.url), 'utf8');
  const cases = table.split('\n').filter((line) => line && !line.startsWith('#')).map((line) => line.split('\t'));
  assert.ok(cases.length > 10);
  for (const [number, unit, shown] of cases) {
    test(`${number} in '${unit}'`, () => {
      assert.equal(showInUnit(number, unit), shown);
    });
  }
  test('text that is no number stays as it is', () => {
    assert.equal(showInUnit('n/a', '1/100'), 'n/a');
    assert.equal(showInUnit('n/a', 'KiB'), 'n/a KiB');
  });
});

describe('a trend axis is labelled in the unit of its object', () => {
  const cases = [
    ['memory in KiB', 16303140, 'KiB', '15.5 GiB'],
    ['a fixed point, already on its scale', 7.57, '1/100', '7.57'],
    ['a duration', 93784, 's', '1 d 02:03:04'],
    ['the device\'s time', 1798654800, 's since 1970-01-01 UTC', '18:20:00 UTC'],
    ['another unit follows the number', 21.456789, '°C', '21.4568 °C'],
    ['no unit', 1234567, '', '1.235e+6'],
  ];
  for (const [name, value, unit, label] of cases) {
    test(name, () => {
      assert.equal(axisLabel(value, unit), label);
    });
  }
});
