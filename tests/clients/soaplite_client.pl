#!/usr/bin/perl
# A read of the device's name, a write, a read-back, refused subcommands, a fault and a read
# of the local device by the empty netId through SOAP::Lite, in both of its ways: a stub that
# it builds from the service's WSDL, and calls it makes without one, its values typed as it
# types them. Usage: perl soaplite_client.pl WSDL_URL DEVICE_NAME
use strict;
use warnings;

use SOAP::Lite;

use constant {
  SUM_READ => 0xF080,
  SUM_WRITE => 0xF081,
  DEVICE_NAME => 0x10000001,       # 1000:01, text
  SOFTWARE_VERSION => 0x10000002,  # 1000:02, text
  CALIBRATION_CURVE => 0x20030002, # 2003:02, 16 bytes
  HARDWARE_REVISION => 0x20040001, # 2004:01, read-only
  UNKNOWN_OBJECT => 0x20990001,
  READ_ONLY => 0xECA60202,
  UNKNOWN => 0xECA60201,
  SERVICE => 'urn:orilux.com:service:halvorn:1',
};
my $curve = "\x00\xff<&\r\n" . join('', map { chr } 0 .. 9);
my ($wsdl, $deviceName) = @ARGV;
(my $endpoint = $wsdl) =~ s/\?wsdl$//i;

sub expect {
  my ($what, $got, $wanted) = @_;
  return if $got eq $wanted;
  print STDERR "$what: got ", unpack('H*', $got), ", wanted ", unpack('H*', $wanted), "\n";
  exit 1;
}

# Each way of calling takes the six parameters and gives ppRdData, or dies with the fault.
my $stub = SOAP::Lite->service($wsdl);
$stub->on_fault(sub { my (undef, $answer) = @_; die $answer });
my $plain = SOAP::Lite->proxy($endpoint)->default_ns(SERVICE)
  ->on_action(sub { '"' . SERVICE . '#ReadWrite"' });
my %ways = (
  'with the WSDL' => sub { $stub->ReadWrite(@_) },
  'without the WSDL' => sub {
    my @names = qw(netId nPort indexGroup indexOffset cbRdLen);
    my @values = map { SOAP::Data->name($names[$_] => $_[$_]) } 0 .. 4;
    my $answer = $plain->call('ReadWrite', @values,
      SOAP::Data->name(pwrData => $_[5])->type('base64Binary'));
    die $answer if $answer->fault;
    return $answer->result;
  },
);

sub Call {
  my ($way, $group, $records, $data, $readLength, $netId) = @_;
  my $payload = join('', map { pack('VVV', $group, @$_) } @$records) . ($data // '');
  return $way->($netId // '0.0.0.0.0.0', 851, $group, scalar @$records, $readLength, $payload);
}

# The result words and the values read, as one text to compare.
sub SumRead {
  my ($way, $records, $netId) = @_;
  my $answer = Call($way, SUM_READ, $records, '', 8 * @$records + 256, $netId);
  my $at = 8 * @$records;
  my @out;
  for my $i (0 .. $#$records) {
    my ($result, $count) = unpack('VV', substr($answer, 8 * $i, 8));
    push @out, sprintf('%x', $result), substr($answer, $at, $count);
    $at += $count;
  }
  return join('|', @out);
}

for my $name (sort keys %ways) {
  my $way = $ways{$name};
  expect("$name: device name", SumRead($way, [[DEVICE_NAME, 64]]), "0|$deviceName");
  expect("$name: write",
    Call($way, SUM_WRITE, [[CALIBRATION_CURVE, 16], [HARDWARE_REVISION, 2]],
      $curve . "\x07\x00", 8),
    pack('VV', 0, READ_ONLY));
  expect("$name: read-back", SumRead($way, [[CALIBRATION_CURVE, 16], [UNKNOWN_OBJECT, 4]]),
    join('|', 0, $curve, sprintf('%x', UNKNOWN), ''));
  expect("$name: empty netId", SumRead($way, [[SOFTWARE_VERSION, 64]], ''), '0|1.1.0.5');
  my $fault = eval { Call($way, SUM_READ, [([SOFTWARE_VERSION, 64]) x 301], '', 4096); undef } // $@;
  die "$name: fault: the call succeeded\n" unless ref $fault;
  expect("$name: fault code", $fault->faultcode, '-1606614779');
  expect("$name: fault message", $fault->faultstring, 'Maximum amount of subcommands reached');
}
print "SOAP::Lite: device name, write, read-back, empty netId and fault as expected, with and ",
  "without the WSDL\n";
