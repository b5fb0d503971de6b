<?php
// A read of the device's name, a write, a read-back, refused subcommands, a fault and a read of
// the local device by the empty netId through PHP's SoapClient, built from the service's WSDL
// with default options. Usage: php php_client.php WSDL_URL DEVICE_NAME
const SUM_READ = 0xF080;
const SUM_WRITE = 0xF081;
const DEVICE_NAME = 0x10000001;       // 1000:01, text
const SOFTWARE_VERSION = 0x10000002;  // 1000:02, text
const CALIBRATION_CURVE = 0x20030002; // 2003:02, 16 bytes
const HARDWARE_REVISION = 0x20040001; // 2004:01, read-only
const UNKNOWN_OBJECT = 0x20990001;
const READ_ONLY = 0xECA60202;
const UNKNOWN = 0xECA60201;
$curve = "\x00\xff<&\r\n" . implode('', array_map('chr', range(0, 9)));

function call($client, $group, $records, $data = '', $readLength = 0, $netId = '0.0.0.0.0.0') {
  $payload = '';
  foreach ($records as [$offset, $length]) {
    $payload .= pack('VVV', $group, $offset, $length);
  }
  $answer = $client->ReadWrite(['netId' => $netId, 'nPort' => 851,
    'indexGroup' => $group, 'indexOffset' => count($records), 'cbRdLen' => $readLength,
    'pwrData' => $payload . $data]);
  if (!is_string($answer->ppRdData)) {
    fwrite(STDERR, 'ppRdData: got ' . var_export($answer->ppRdData, true) . ", wanted bytes\n");
    exit(1);
  }
  return $answer->ppRdData;
}

function sumRead($client, $records, $netId = '0.0.0.0.0.0') {
  $answer = call($client, SUM_READ, $records, '', 8 * count($records) + 256, $netId);
  $results = [];
  $values = [];
  $at = 8 * count($records);
  foreach (array_keys($records) as $i) {
    [, $result, $count] = unpack('V2', $answer, 8 * $i);
    $results[] = $result;
    $values[] = substr($answer, $at, $count);
    $at += $count;
  }
  return [$results, $values];
}

function expect($what, $got, $wanted) {
  if ($got !== $wanted) {
    fwrite(STDERR, "$what: got " . var_export($got, true) . ', wanted ' .
      var_export($wanted, true) . "\n");
    exit(1);
  }
}

$client = new SoapClient($argv[1]);
expect('device name', sumRead($client, [[DEVICE_NAME, 64]]), [[0], [$argv[2]]]);
$answer = call($client, SUM_WRITE, [[CALIBRATION_CURVE, 16], [HARDWARE_REVISION, 2]],
  $curve . "\x07\x00", 8);
expect('write', array_values(unpack('V2', $answer)), [0, READ_ONLY]);
expect('read-back', sumRead($client, [[CALIBRATION_CURVE, 16], [UNKNOWN_OBJECT, 4]]),
  [[0, UNKNOWN], [$curve, '']]);
expect('empty netId', sumRead($client, [[SOFTWARE_VERSION, 64]], ''), [[0], ['1.1.0.5']]);
try {
  call($client, SUM_READ, array_fill(0, 301, [SOFTWARE_VERSION, 64]), '', 4096);
  fwrite(STDERR, "fault: the call succeeded\n");
  exit(1);
} catch (SoapFault $fault) {
  expect('fault code', $fault->faultcode, '-1606614779');
  expect('fault message', $fault->faultstring, 'Maximum amount of subcommands reached');
}
echo "php: device name, write, read-back, empty netId and fault as expected\n";
