#!/usr/bin/perl
# Prints every record of a 2.0 table as read by Perl XBase, in physical
# order: deleted-flag|RECORDNUM|EDITCOUNT|SEDITCOUNT|CONTENTS as hex.
use strict;
use warnings;
use XBase;

my $table = XBase->new($ARGV[0]) or die XBase->errstr;
for my $i (0 .. $table->last_record) {
  my ($deleted, @values) = $table->get_record($i, 'RECORDNUM', 'EDITCOUNT', 'SEDITCOUNT', 'CONTENTS');
  die $table->errstr unless defined $deleted;
  my ($num, $edit, $sedit, $memo) = map { defined $_ ? $_ : '' } @values;
  print join('|', $deleted ? 1 : 0, $num, $edit, $sedit, unpack('H*', $memo)), "\n";
}
$table->close;
