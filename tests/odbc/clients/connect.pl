# Connects through DBI and DBD::ODBC to the data source named on the command line and prints
# the outcome: "connected", or the SQLSTATE and message of the failure.
use strict;
use warnings;
use DBI;

my $dbh = DBI->connect("dbi:ODBC:$ARGV[0]", "", "", { PrintError => 0, RaiseError => 0 });
if ($dbh) {
    print "connected\n";
    $dbh->disconnect;
} else {
    print "failed: ", ($DBI::state // ""), " ", ($DBI::errstr // ""), "\n";
}
