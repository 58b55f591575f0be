#!/bin/sh
# Runs one fixed sequence of db3 commands with two db3 programs and compares every file they
# write, byte for byte, and every listing they print. Used to show that a change to how the engine
# reads, caches and writes leaves the files exactly as they were.
#   tools/same-bytes.sh OLD_DB3 NEW_DB3 [RECORDS]
# RECORDS (default 300000) sizes the data: enough for index caches of thousands of pages and for
# appends that move the record window many times.
set -e
[ $# -ge 2 ] || { echo "usage: same-bytes.sh OLD_DB3 NEW_DB3 [RECORDS]" >&2; exit 2; }
old=$(realpath "$1"); new=$(realpath "$2"); n=${3:-300000}
work=$(mktemp -d); trap 'rm -rf "$work"' EXIT
# Deterministic data: names that repeat, signed amounts, dates, cities.
awk -v n="$n" 'BEGIN { print "NAME,AMOUNT,BORN,CITY"; s = 12345;
  for (i = 0; i < n; i++) {
    s = (s * 1103515245 + 12345) % 2147483648; name = sprintf("N%07dx", s % int(n * 0.3 + 1));
    s = (s * 1103515245 + 12345) % 2147483648; amount = (s % 200000000 - 50000000) / 100;
    s = (s * 1103515245 + 12345) % 2147483648;
    printf "%s,%.2f,%04d%02d%02d,city%03d\n", name, amount, 1930 + s % 80, 1 + s % 12, 1 + s % 28, s % 500 } }' \
  > "$work/data.csv"
half=$((n / 2 + 1))
head -n "$half" "$work/data.csv" > "$work/first.csv"
{ head -n 1 "$work/data.csv"; tail -n +"$((half + 1))" "$work/data.csv"; } > "$work/second.csv"
schema="NAME C 12, AMOUNT N 10 2, BORN D, CITY C 15"
for side in old new; do
  eval db3=\$$side
  d="$work/$side"; mkdir "$d"; cd "$d"
  "$db3" load T.DBF --schema "$schema" --from ../first.csv > log
  "$db3" index T.DBF NAME.NDX --expr NAME >> log
  "$db3" index T.DBF AMOUNT.NDX --expr AMOUNT >> log
  "$db3" index T.DBF UPPER.NDX --expr "UPPER(NAME)" >> log
  "$db3" index T.DBF CITY.NDX --expr "UPPER(CITY+NAME)" >> log
  "$db3" load T.DBF --append --index NAME.NDX --index AMOUNT.NDX --index UPPER.NDX \
    --index CITY.NDX --from ../second.csv >> log
  "$db3" delete T.DBF 1 7 $((n / 3)) $((n - 1)) >> log
  "$db3" recall T.DBF 7 >> log
  "$db3" dump T.DBF --format csv > scan.csv
  "$db3" dump T.DBF --index NAME.NDX --format csv > walk.csv
  "$db3" dump T.DBF --index UPPER.NDX --format csv --from N0100 --count 1000 > from.csv
  # The data file's header carries today's date; both sides run on the same day.
  cd "$work"
done
status=0
for f in "$work"/old/*; do
  b=$(basename "$f")
  if cmp -s "$f" "$work/new/$b"; then echo "same      $b"; else echo "DIFFERENT $b"; status=1; fi
done
exit $status
