// How a number of a device object shows with the unit its directory entry names; the one
// place the console decides it (table, status panel and trend alike), by the same rules as the
// client's wire/object_unit.h:
//   "1/N" (N a power of ten) a fixed point: 757 in 1/100 shows as 7.57
//   "KiB" with the binary prefix that fits: 16303140 KiB shows as 15.5 GiB
//   "s" a duration: 45 s, or 1 d 02:03:04 from a minute on
//   "s since 1970-01-01 UTC" a time: 2026-12-30 18:20:00 UTC
//   any other unit follows the number: 21.5 °C

import { formatValue, isNumeric, plotValue } from './values.js';

export const UnixTimeUnit = 's since 1970-01-01 UTC';

// How many decimals a "1/N" unit has, or null.
function fixedPointDecimals(unit) {
  const match = /^1\/1(0+)$/.exec(unit);
  return match ? match[1].length : null;
}

function fixedPoint(number, decimals) {
  let digits = number;
  if (!/^-?[0-9]+$/.test(digits)) {
    const value = Number(number);
    if (number.trim() === '' || !Number.isFinite(value) || Math.abs(value) >= 9e15) {
      return number;
    }
    digits = String(Math.floor(value + 0.5));
  }
  const negative = digits.startsWith('-');
  digits = negative ? digits.slice(1) : digits;
  digits = digits.padStart(decimals + 1, '0');
  return `${negative ? '-' : ''}${digits.slice(0, digits.length - decimals)}.${digits.slice(digits.length - decimals)}`;
}

function kibibytes(kib) {
  const prefixes = ['KiB', 'MiB', 'GiB', 'TiB'];
  let prefix = 0;
  let scaled = kib;
  while (scaled >= 1024 && prefix + 1 < prefixes.length) {
    scaled /= 1024;
    prefix += 1;
  }
  if (prefix === 0) {
    return `${Math.trunc(kib)} KiB`;
  }
  // Rounded half up in tenths, as the client rounds.
  const tenths = Math.floor(scaled * 10 + 0.5);
  return `${Math.floor(tenths / 10)}.${tenths % 10} ${prefixes[prefix]}`;
}

const two = (n) => String(n).padStart(2, '0');

function duration(seconds) {
  const whole = Math.floor(seconds);
  if (whole < 60) {
    return `${whole} s`;
  }
  const days = Math.floor(whole / 86400);
  const rest = whole % 86400;
  const clock = `${two(Math.floor(rest / 3600))}:${two(Math.floor(rest / 60) % 60)}:${two(rest % 60)}`;
  return days > 0 ? `${days} d ${clock}` : clock;
}

function unixTime(seconds) {
  const when = new Date(Math.floor(seconds) * 1000);
  if (Number.isNaN(when.getTime())) {
    return `${seconds} ${UnixTimeUnit}`;
  }
  return `${when.toISOString().slice(0, 10)} ${when.toISOString().slice(11, 19)} UTC`;
}

// number is the decimal text of the value; without a unit it shows as it is.
export function showInUnit(number, unit) {
  if (!unit) {
    return number;
  }
  const decimals = fixedPointDecimals(unit);
  if (decimals !== null) {
    return fixedPoint(number, decimals);
  }
  const value = number.trim() === '' ? NaN : Number(number);
  const known = Number.isFinite(value);
  if (known && unit === 'KiB' && value >= 0) {
    return kibibytes(value);
  }
  if (known && unit === 's' && value >= 0) {
    return duration(value);
  }
  if (known && unit === UnixTimeUnit) {
    return unixTime(value);
  }
  return `${number} ${unit}`;
}

// What an entry's read bytes show as, everywhere in the console.
export function shownValue(entry, bytes) {
  const text = formatValue(entry.type, bytes);
  return isNumeric(entry.type) ? showInUnit(text, entry.unit) : text;
}

// The number a trend plots: a fixed point on its own scale (7.57, not 757).
export function plottedValue(entry, bytes) {
  const value = plotValue(entry.type, bytes);
  const decimals = fixedPointDecimals(entry.unit ?? '');
  return value === null || decimals === null ? value : value / 10 ** decimals;
}

// A number as short as it reads well on an axis: six significant digits, exponents at the ends.
function compactNumber(value) {
  return Math.abs(value) >= 1e6 || (value !== 0 && Math.abs(value) < 1e-3)
    ? value.toExponential(3)
    : String(Number.parseFloat(value.toPrecision(6)));
}

// A trend axis's label: the plotted number (a fixed point already on its own scale) in its unit,
// so a memory strip reads 15.5 GiB, not 16303140.
export function axisLabel(value, unit) {
  if (!unit || fixedPointDecimals(unit) !== null) {
    return compactNumber(value);
  }
  if (unit === UnixTimeUnit) {
    // The strip is minutes wide: the time of day is what tells its ends apart.
    return unixTime(Math.round(value)).slice(11);
  }
  const whole = unit === 'KiB' || unit === 's';
  return showInUnit(whole ? String(Math.round(value)) : compactNumber(value), unit);
}
