# Runs statements through DBI and DBD::ODBC on the data source named on the command line and
# prints one line per check: the rows of a do(INSERT), the state and text of a failing do, and
# a rolled-back transaction (the caller counts the rows left).
use strict;
use warnings;
use DBI;

my $dbh = DBI->connect("dbi:ODBC:$ARGV[0]", "", "", { PrintError => 0, RaiseError => 0 })
    or die "connect: $DBI::errstr\n";
$dbh->do("CREATE TABLE d(a INTEGER)");
print "insert ", $dbh->do("INSERT INTO d VALUES (1)"), "\n";
my $rc = $dbh->do("INSERT INTO nosuch VALUES (1)");
print "failed: ", (defined $rc ? "no" : $DBI::state), " ", ($DBI::errstr // ""), "\n";
$dbh->begin_work or die "begin_work: $DBI::errstr\n";
$dbh->do("INSERT INTO d VALUES (2)");
$dbh->rollback or die "rollback: $DBI::errstr\n";
$dbh->disconnect;
print "done\n";
