// The ReadWrite call as every client makes it: a SOAP 1.1 envelope posted to the service,
// and its ReadWriteResponse or fault read back.

const ServiceUrn = 'urn:orilux.com:service:halvorn:1';
const EnvelopeNamespace = 'http://schemas.xmlsoap.org/soap/envelope/';
const EncodingNamespace = 'http://schemas.xmlsoap.org/soap/encoding/';

// The service answered with a SOAP fault: code is the result word, unsigned.
export class SoapFault extends Error {
  constructor(code, text) {
    super(text);
    this.code = code >>> 0;
  }
}

// The call itself failed: HTTP, the network, or an answer that is no ReadWriteResponse.
export class CallError extends Error {}

export function encodeBase64(bytes) {
  let binary = '';
  const chunk = 0x8000;
  for (let i = 0; i < bytes.length; i += chunk) {
    binary += String.fromCharCode(...bytes.subarray(i, i + chunk));
  }
  return btoa(binary);
}

export function decodeBase64(text) {
  const binary = atob(text);
  return Uint8Array.from(binary, (c) => c.charCodeAt(0));
}

export function formatNetId(bytes) {
  return Array.from(bytes).join('.');
}

// "10.0.0.2.1.1" as six bytes; null when it is not six numbers from 0 to 255.
export function parseNetId(text) {
  const parts = text.trim().split('.');
  if (parts.length !== 6 || !parts.every((part) => /^\d{1,3}$/.test(part) && +part <= 255)) {
    return null;
  }
  return Uint8Array.from(parts, Number);
}

export function buildEnvelope({ netId, port, indexGroup, count, readLength, writeData }) {
  const element = (name, value) => `<${name}>${value}</${name}>`;
  return (
    '<?xml version="1.0" encoding="utf-8"?>' +
    `<s:Envelope xmlns:s="${EnvelopeNamespace}" s:encodingStyle="${EncodingNamespace}">` +
    `<s:Body><u:ReadWrite xmlns:u="${ServiceUrn}">` +
    element('netId', formatNetId(netId)) +
    element('nPort', port) +
    element('indexGroup', indexGroup) +
    element('indexOffset', count) +
    element('cbRdLen', readLength) +
    element('pwrData', encodeBase64(writeData)) +
    '</u:ReadWrite></s:Body></s:Envelope>'
  );
}

function elementText(document, name) {
  const element = document.getElementsByTagNameNS('*', name)[0];
  return element === undefined ? null : element.textContent;
}

export function parseAnswer(text) {
  const document = new DOMParser().parseFromString(text, 'text/xml');
  if (document.getElementsByTagName('parsererror').length > 0) {
    throw new CallError('the service answered with something that is not XML');
  }
  const faultCode = elementText(document, 'faultcode');
  if (faultCode !== null) {
    throw new SoapFault(Number.parseInt(faultCode, 10), elementText(document, 'faultstring'));
  }
  const data = elementText(document, 'ppRdData');
  if (data === null) {
    throw new CallError('the answer holds no ppRdData');
  }
  try {
    return decodeBase64(data.trim());
  } catch {
    throw new CallError(`the service answered "${data}" instead of data`);
  }
}

const HttpProblems = {
  401: 'the service asks for a login (HTTP 401); reload the page and sign in',
  403: 'the service refuses this address or user (HTTP 403)',
  404: 'no service at this path (HTTP 404); check the service setting',
};

// Posts one call to serviceUrl (same origin) and returns the read buffer's bytes.
export async function callReadWrite(serviceUrl, call, { timeoutMs = 20000 } = {}) {
  let response;
  try {
    response = await fetch(serviceUrl, {
      method: 'POST',
      headers: {
        'Content-Type': 'text/xml; charset=utf-8',
        SOAPAction: `"${ServiceUrn}#ReadWrite"`,
      },
      body: buildEnvelope(call),
      credentials: 'same-origin',
      cache: 'no-store',
      signal: AbortSignal.timeout(timeoutMs),
    });
  } catch (error) {
    throw new CallError(
      error.name === 'TimeoutError'
        ? `no answer from the service within ${timeoutMs / 1000} s`
        : `the service cannot be reached (${error.message})`,
    );
  }
  if (response.status !== 200) {
    throw new CallError(HttpProblems[response.status] ?? `the service answered HTTP ${response.status}`);
  }
  return parseAnswer(await response.text());
}
