#!/usr/bin/perl
# Writes a table with an M memo through Perl XBase: the rows of the
# table-engine interop test (RECORDNUM n, EDITCOUNT n+1, SEDITCOUNT 0, a
# memo of the listed length), the third one deleted.
use strict;
use warnings;
use XBase;

my @sizes = (0, 1, 511, 512, 513, 65500);
my $table = XBase->create(
  name => $ARGV[0],
  field_names => ['RECORDNUM', 'EDITCOUNT', 'SEDITCOUNT', 'CONTENTS'],
  field_types => ['N', 'N', 'N', 'M'],
  field_lengths => [10, 7, 7, 10],
  field_decimals => [0, 0, 0, 0]) or die XBase->errstr;
for my $i (0 .. $#sizes) {
  my $n = $i + 10;
  $table->set_record($i, $n, $n + 1, 0, chr(ord('a') + $i) x $sizes[$i]) or die $table->errstr;
}
$table->delete_record(2) or die $table->errstr;
$table->close;
