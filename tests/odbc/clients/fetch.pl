# Reads a long text through DBD::ODBC on the data source named on the command line: with
# LongReadLen below its length (DBD's own truncation error) and above it.
use strict;
use warnings;
use DBI;

my $dbh = DBI->connect("dbi:ODBC:DSN=$ARGV[0]", "", "", {RaiseError => 1, PrintError => 0});
$dbh->do("CREATE TABLE l(i INTEGER, t TEXT)");
$dbh->do("INSERT INTO l VALUES (1, 'short'), (2, printf('%.2000c', 'z'))");
$dbh->{LongReadLen} = 100;
my $rows = eval { $dbh->selectall_arrayref("SELECT i, t FROM l ORDER BY i") };
print "below: ", ($rows ? "rows " . scalar(@$rows) : "error " . ($DBI::state // '')), "\n";
$dbh->{LongReadLen} = 5000;
$rows = $dbh->selectall_arrayref("SELECT i, t FROM l ORDER BY i");
print "above: ", join(" ", map { $_->[0] . ":" . length($_->[1]) } @$rows), "\n";
$dbh->disconnect;
