# Sends parameters through DBI and DBD::ODBC on the data source named on the command line and
# prints one line per check: UTF-8 text read back, a 70 kB value, and execute_array with a
# tuple the UNIQUE constraint refuses (DBD::ODBC runs the tuples one by one: the others stay).
use strict;
use warnings;
use utf8;
use DBI;

binmode STDOUT, ":encoding(UTF-8)";
my $dbh = DBI->connect("dbi:ODBC:$ARGV[0]", "", "",
                       { PrintError => 0, RaiseError => 0, LongReadLen => 200000 })
    or die "connect: $DBI::errstr\n";
$dbh->do("CREATE TABLE u(a INTEGER UNIQUE, s TEXT)") or die "create: $DBI::errstr\n";
my $text = "caf\x{e9} \x{20ac} \x{1D11E}";
$dbh->do("INSERT INTO u VALUES (?, ?)", undef, 1, $text) or die "insert: $DBI::errstr\n";
my ($back) = $dbh->selectrow_array("SELECT s FROM u WHERE a = 1");
# A DBD::ODBC built without its Unicode support hands back the stored UTF-8 bytes.
utf8::decode($back) unless $dbh->{odbc_has_unicode};
print "utf8 ", ($back eq $text ? "same" : "differs: $back"), "\n";
my $long = "x" x 70000;
$dbh->do("INSERT INTO u VALUES (?, ?)", undef, 2, $long) or die "long: $DBI::errstr\n";
my ($length) = $dbh->selectrow_array("SELECT length(s) FROM u WHERE a = 2");
print "long $length\n";
my $sth = $dbh->prepare("INSERT INTO u VALUES (?, ?)") or die "prepare: $DBI::errstr\n";
my @status;
my $rc = $sth->execute_array({ ArrayTupleStatus => \@status }, [10, 11, 1, 12], ["a", "b", "c", "d"]);
my @failed = grep { ref $status[$_] } 0 .. $#status;
print "array ", (defined $rc ? $rc : "undef"), " failed tuple ", join(",", map { $_ + 1 } @failed), "\n";
my ($rows) = $dbh->selectrow_array("SELECT count(*) FROM u");
print "rows $rows\n";
$dbh->disconnect;
