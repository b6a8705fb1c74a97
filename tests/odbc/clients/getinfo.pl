# Connects through DBI and DBD::ODBC with "DSN=<name>" and prints get_info 17, 18 and 7, one a
# line, or the failure.
use strict;
use warnings;
use DBI;

my $dbh = DBI->connect("dbi:ODBC:DSN=$ARGV[0]", "", "", { PrintError => 0, RaiseError => 0 });
if (!$dbh) {
    print "failed: ", ($DBI::state // ""), " ", ($DBI::errstr // ""), "\n";
    exit 0;
}
print $dbh->get_info($_) // "undef", "\n" for (17, 18, 7);
$dbh->disconnect;
