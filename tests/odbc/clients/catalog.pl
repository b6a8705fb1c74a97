# Reads the catalog through DBI and DBD::ODBC on the data source named on the command line and
# prints one line per answer: table_info, column_info, primary_key_info, foreign_key_info,
# statistics_info and type_info_all.
use strict;
use warnings;
use DBI;

my $dbh = DBI->connect("dbi:ODBC:$ARGV[0]", "", "", { PrintError => 0, RaiseError => 1 })
    or die "connect: $DBI::errstr\n";
$dbh->do("CREATE TABLE pp(a INTEGER PRIMARY KEY, b TEXT)");
$dbh->do("CREATE TABLE cc(x INTEGER REFERENCES pp(a), y TEXT)");
$dbh->do("CREATE UNIQUE INDEX cc_y ON cc(y)");
my @tables = grep { /^(cc|pp)$/ }
    map { $_->[2] } @{ $dbh->table_info(undef, undef, "%", "TABLE")->fetchall_arrayref };
print "tables @tables\n";
my @columns = map { "$_->[3]:$_->[4]" } @{ $dbh->column_info(undef, undef, "cc", undef)->fetchall_arrayref };
print "columns @columns\n";
my @keys = map { $_->[3] } @{ $dbh->primary_key_info(undef, undef, "pp")->fetchall_arrayref };
print "primary @keys\n";
my @fks = map { "$_->[2].$_->[3]-$_->[6].$_->[7]" }
    @{ $dbh->foreign_key_info(undef, undef, "pp", undef, undef, undef)->fetchall_arrayref };
print "foreign @fks\n";
my @stats = map { defined $_->[5] ? "$_->[5]:$_->[8]" : "table" }
    @{ $dbh->statistics_info(undef, undef, "cc", 1, 1)->fetchall_arrayref };
print "statistics @stats\n";
my $types = $dbh->type_info_all;
my $index = $types->[0];
my ($stamp) = grep { $_->[ $index->{DATA_TYPE} ] == 93 } @{$types}[ 1 .. $#$types ];
print "types ", scalar(@$types) - 1 > 10 ? "many" : "few", " $stamp->[$index->{TYPE_NAME}] $stamp->[$index->{COLUMN_SIZE}]\n";
$dbh->disconnect;
print "done\n";
