#!/bin/sh
# db3 against what a user would pick instead, on the same 1,000,000 generated records
# (NAME C 12 with about 285,000 distinct names, AMOUNT N 10 2, BORN D, CITY C 15), files in the
# page cache:
#   dump --format csv         vs  sqlite3 -csv 'select *'   and  in2csv (csvkit) of the same file
#   check with three indexes  vs  PRAGMA integrity_check with three indexes
#   check with three indexes  vs  the three builds of those indexes (db3 index)
#   count --where, two terms  vs  select count(*) ... where, the same two terms (both orders)
#   delete and recall --where vs  twice count --where, plus one write of the records changed
# the peak memory of load reading the same records as one JSON array (read as they come), and the
# peak memory of check with two indexes over RECORDS and over BIG records (target 64 MB at any
# size); and on another 1,000,000 records (the same fields, CITY with 100 values, an index on NAME):
#   sort --by 'CITY, AMOUNT DESC'  vs  create table s as select * from t order by CITY, AMOUNT desc
#   total --by CITY --sum AMOUNT   vs  select CITY, sum(AMOUNT) from t group by CITY
#   seek of 100,000 names read from standard input
#                                  vs  the same 100,000 select * ... where NAME = '...' in one sqlite3
#   export --sqlite (with the index), and export --postgres against pgdbf's script of the same file
#   replace --set 'AMOUNT = AMOUNT * 1.01' in every record, the index on NAME kept
#                                  vs  update t set AMOUNT = AMOUNT * 1.01, the index on NAME kept
#   the same with an index on AMOUNT too, whose every key moves (SQLite: an index on AMOUNT too)
# and last, on records made for each size:
#   dump --index in key order vs  sqlite3's order by, at 1, 4 and 16 million records
# Each pair runs RUNS times alternately; the medians' ratio is printed.
#
#   db3_bench.sh DB3 [RECORDS] [RUNS] [BIG]     (BIG default 16000000; 0 for none)
set -eu
DB3=$(realpath "$1")
RECORDS=${2:-1000000}
RUNS=${3:-5}
BIG=${4:-16000000}
WORK=$(mktemp -d "${TMPDIR:-/tmp}/db3-bench.XXXXXX")
trap 'rm -rf "$WORK"' EXIT INT TERM
cd "$WORK"

# Seconds of one run of a command, its output thrown away.
seconds() {
  start=$(date +%s.%N)
  sh -c "$1" >/dev/null 2>&1
  end=$(date +%s.%N)
  awk -v a="$start" -v b="$end" 'BEGIN { printf "%.4f\n", b - a }'
}

median() {
  sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

# Paired runs of two commands; prints "MEDIAN_A MEDIAN_B".
paired() {
  : >a.times
  : >b.times
  i=0
  while [ "$i" -lt "$RUNS" ]; do
    seconds "$1" >>a.times
    seconds "$2" >>b.times
    i=$((i + 1))
  done
  echo "$(median <a.times) $(median <b.times)"
}

report() {  # report WHAT MEDIAN_DB3 MEDIAN_OTHER OTHER
  awk -v what="$1" -v a="$2" -v b="$3" -v other="$4" 'BEGIN {
    printf "%-44s db3 %8.3f s  %-26s %8.3f s  ratio %6.2f\n", what, a, other, b, a / b }'
}

# data.csv of $1 generated records (seeded: every run makes the same ones).
generate() {
  awk -v n="$1" 'BEGIN {
    srand(7)
    split("Oslo Bergen Trondheim Stavanger Tromsø Drammen Fredrikstad Kristiansand Bodø Ålesund", city, " ")
    print "NAME,AMOUNT,BORN,CITY"
    for (i = 1; i <= n; i++) {
      name = sprintf("N%06d", int(rand() * 285000))
      printf "%s,%.2f,%04d-%02d-%02d,%s\n", name, rand() * 1000000 - 500000,
        1930 + int(rand() * 80), 1 + int(rand() * 12), 1 + int(rand() * 28), city[1 + int(rand() * 10)]
    }
  }' >data.csv
}

# data.dbf from data.csv, and data.db: the same records in SQLite's table t, with the indexes
# that the CREATE INDEX statements on standard input make.
to_both() {
  "$DB3" load data.dbf --schema 'NAME C 12, AMOUNT N 10 2, BORN D, CITY C 15' --from data.csv >/dev/null
  { printf 'CREATE TABLE t (NAME TEXT, AMOUNT NUMERIC, BORN TEXT, CITY TEXT);\n.mode csv\n'
    printf '.import --skip 1 data.csv t\n'; cat; } | sqlite3 data.db
}

echo "generating $RECORDS records"
generate "$RECORDS"
to_both <<'SQL'
CREATE INDEX t_name ON t (upper(NAME));
CREATE INDEX t_amount ON t (AMOUNT);
CREATE INDEX t_city ON t (CITY, NAME);
SQL
"$DB3" index data.dbf name.ndx --expr 'UPPER(NAME)' >/dev/null
"$DB3" index data.dbf amount.ndx --expr AMOUNT >/dev/null
"$DB3" index data.dbf city.ndx --expr 'CITY+NAME' >/dev/null
# Into the page cache.
cat data.dbf data.db name.ndx amount.ndx city.ndx >/dev/null

set -- $(paired "'$DB3' dump data.dbf --format csv" "sqlite3 -csv data.db 'select * from t'")
report "dump --format csv, $RECORDS records" "$1" "$2" "sqlite3 -csv 'select *'"
DUMP=$1
if command -v in2csv >/dev/null 2>&1; then
  # in2csv is slow: one run is enough for its ratio.
  IN2CSV=$(seconds "in2csv data.dbf")
  report "dump --format csv, $RECORDS records" "$DUMP" "$IN2CSV" "in2csv"
else
  echo "in2csv not found (Debian package python3-csvkit): its ratio is not measured"
fi
# A condition of two terms, as db3 and SQLite write it, in both orders; both must count alike.
# SQLite answers it once with the plan it picks (here its index on CITY) and once scanning the
# table as db3 does (NOT INDEXED).
count_where() {  # count_where LABEL DBASE-CONDITION SQL-CONDITION
  label=$1
  shift
  ours=$("$DB3" count data.dbf --where "$1")
  theirs=$(sqlite3 data.db "select count(*) from t where $2")
  if [ "$ours" != "$theirs" ]; then
    echo "count --where $1: db3 counts $ours, sqlite3 $theirs" >&2
    exit 1
  fi
  WHERE=$1
  export WHERE
  printf 'select count(*) from t where %s;\n' "$2" >where.sql
  printf 'select count(*) from t not indexed where %s;\n' "$2" >scan.sql
  set -- $(paired "'$DB3' count data.dbf --where \"\$WHERE\"" "sqlite3 data.db <where.sql")
  report "$label" "$1" "$2" "sqlite3 count(*) where"
  set -- $(paired "'$DB3' count data.dbf --where \"\$WHERE\"" "sqlite3 data.db <scan.sql")
  report "$label" "$1" "$2" "sqlite3 ... not indexed"
}
echo "count --where 'CITY = \"Oslo\" .AND. AMOUNT > 1000' and the other way round:"
count_where "count --where, CITY term first" \
  'CITY = "Oslo" .AND. AMOUNT > 1000' "CITY = 'Oslo' and AMOUNT > 1000"
count_where "count --where, AMOUNT term first" \
  'AMOUNT > 1000 .AND. CITY = "Oslo"' "AMOUNT > 1000 and CITY = 'Oslo'"

set -- $(paired "'$DB3' check data.dbf name.ndx amount.ndx city.ndx" \
  "sqlite3 data.db 'PRAGMA integrity_check'")
report "check with three indexes, $RECORDS records" "$1" "$2" "PRAGMA integrity_check"
# The three builds one after another, each to a file of its own, against the check of the three.
BUILDS="'$DB3' index data.dbf b1.ndx --expr 'UPPER(NAME)' && '$DB3' index data.dbf b2.ndx --expr AMOUNT && '$DB3' index data.dbf b3.ndx --expr 'CITY+NAME'"
set -- $(paired "'$DB3' check data.dbf name.ndx amount.ndx city.ndx" "rm -f b1.ndx b2.ndx b3.ndx && $BUILDS")
report "check with three indexes, $RECORDS records" "$1" "$2" "their three builds"

# A load keeps what it has not stored yet, never the whole input: its peak memory against the
# size of the array it reads.
if [ -x /usr/bin/time ]; then
  "$DB3" dump data.dbf --format json-array >data.json
  /usr/bin/time -f '%M' -o load.kb "$DB3" load fromjson.dbf --like data.dbf --format json \
    --from data.json >/dev/null 2>&1
  awk -v kb="$(tail -n 1 load.kb)" -v bytes="$(wc -c <data.json)" -v n="$RECORDS" 'BEGIN {
    printf "load --format json of a %d-record array (%.0f MB): peak memory %.1f MB\n", n,
      bytes / 1048576, kb / 1024 }'
else
  echo "/usr/bin/time not found (Debian package time): load's peak memory is not measured"
fi

# check keeps its memory bounded: two indexes over RECORDS records, then over BIG records of 31
# bytes (a data file of BIG * 31 bytes, made here and removed after).
check_peak() {  # check_peak FILE RECORDS: prints the peak memory of check with name and amount
  if [ ! -x /usr/bin/time ]; then
    echo "/usr/bin/time not found (Debian package time): check's peak memory is not measured"
    return
  fi
  /usr/bin/time -f '%M' -o check.kb "$DB3" check "$1" "${1%.dbf}_name.ndx" "${1%.dbf}_amount.ndx" \
    >/dev/null 2>&1
  awk -v kb="$(tail -n 1 check.kb)" -v n="$2" 'BEGIN {
    printf "check with two indexes of %d records: peak memory %.1f MB (target 64)\n", n, kb / 1024 }'
}
"$DB3" index data.dbf data_name.ndx --expr NAME >/dev/null
"$DB3" index data.dbf data_amount.ndx --expr AMOUNT >/dev/null
check_peak data.dbf "$RECORDS"
if [ "$BIG" -gt 0 ]; then
  awk -v n="$BIG" 'BEGIN { srand(9); print "NAME,AMOUNT,BORN"
    for (i = 1; i <= n; i++) printf "N%06d,%.2f,%04d%02d%02d\n", int(rand() * n * 0.285),
      rand() * 1000000 - 500000, 1930 + int(rand() * 80), 1 + int(rand() * 12), 1 + int(rand() * 28) }' |
    "$DB3" load big.dbf --schema 'NAME C 12, AMOUNT N 10 2, BORN D' >/dev/null
  "$DB3" index big.dbf big_name.ndx --expr NAME >/dev/null
  "$DB3" index big.dbf big_amount.ndx --expr AMOUNT >/dev/null
  check_peak big.dbf "$BIG"
  rm -f big.dbf big_name.ndx big_amount.ndx
fi

# delete and recall of the records a condition picks (one CITY of ten: about a tenth), under the
# file lock with one commit at the end, against twice a count of the same condition plus one
# write of that many records (dd, made durable): within the target when the ratio is 1 or less.
RL=$("$DB3" info data.dbf --json | sed -n 's/.*"record_length":\([0-9]*\).*/\1/p')
PICKED=$("$DB3" count data.dbf --where 'CITY = "Oslo"')
COUNT_S=$(seconds "'$DB3' count data.dbf --where 'CITY = \"Oslo\"'")
WRITE_S=$(seconds "dd if=/dev/zero of=write.tmp bs=$RL count=$PICKED conv=fdatasync")
rm -f write.tmp
for verb in delete recall; do
  S=$(seconds "'$DB3' $verb data.dbf --where 'CITY = \"Oslo\"'")
  awk -v verb="$verb" -v n="$PICKED" -v a="$S" -v c="$COUNT_S" -v w="$WRITE_S" 'BEGIN {
    printf "%-44s db3 %8.3f s  %-26s %8.3f s  ratio %6.2f\n", verb " --where of " n " records", a,
      "2 x count --where + write", 2 * c + w, a / (2 * c + w) }'
done

# --- sort, total, seek and export, on records of their own -----------------------------------
echo "generating $RECORDS records with 100 cities"
awk -v n="$RECORDS" 'BEGIN {
  srand(11)
  print "NAME,AMOUNT,BORN,CITY"
  for (i = 1; i <= n; i++)
    printf "N%06d,%.2f,%04d-%02d-%02d,City%02d\n", int(rand() * 285000), rand() * 1000000 - 500000,
      1930 + int(rand() * 80), 1 + int(rand() * 12), 1 + int(rand() * 28), int(rand() * 100)
}' >moves.csv
# The names of every tenth record: 100,000 keys, each with its records.
awk -F, 'NR > 1 && NR % 10 == 1 { print $1 }' moves.csv | head -n 100000 >keys.txt
awk '{ print "select * from t where NAME = '"'"'" $1 "'"'"';" }' keys.txt >keys.sql
mkdir -p moves
"$DB3" load moves/m.dbf --schema 'NAME C 12, AMOUNT N 10 2, BORN D, CITY C 15' --from moves.csv >/dev/null
"$DB3" index moves/m.dbf moves/name.ndx --expr NAME >/dev/null
sqlite3 moves.db <<'SQL'
CREATE TABLE t (NAME TEXT, AMOUNT NUMERIC, BORN TEXT, CITY TEXT);
.mode csv
.import --skip 1 moves.csv t
CREATE INDEX t_name ON t (NAME);
SQL
cat moves/m.dbf moves/name.ndx moves.db >/dev/null

set -- $(paired "rm -f s.dbf && '$DB3' sort moves/m.dbf --to s.dbf --by 'CITY, AMOUNT DESC'" \
  "rm -f s.db && sqlite3 s.db \"ATTACH 'moves.db' AS m; CREATE TABLE s AS SELECT * FROM m.t ORDER BY CITY, AMOUNT DESC\"")
report "sort by CITY, AMOUNT DESC, $RECORDS records" "$1" "$2" "create table as ... order by"
set -- $(paired "'$DB3' total moves/m.dbf --by CITY --sum AMOUNT" \
  "sqlite3 moves.db 'select CITY, sum(AMOUNT) from t group by CITY'")
report "total --by CITY (100 values) --sum AMOUNT" "$1" "$2" "select ... group by CITY"
set -- $(paired "'$DB3' seek moves/m.dbf --index moves/name.ndx --format csv <keys.txt" \
  "sqlite3 -csv moves.db <keys.sql")
report "seek of 100,000 names from standard input" "$1" "$2" "100,000 selects, one sqlite3"
EXPORT=$(seconds "rm -f x.db && '$DB3' export moves/m.dbf --sqlite x.db")
echo "export --sqlite of $RECORDS records with the index on NAME: $EXPORT s"
if command -v pgdbf >/dev/null 2>&1; then
  set -- $(paired "'$DB3' export moves/m.dbf --postgres -" "pgdbf moves/m.dbf")
  report "export --postgres (script to stdout)" "$1" "$2" "pgdbf"
else
  echo "pgdbf not found (Debian package pgdbf): export --postgres is not compared"
fi
# replace changes its files: it works on copies of them, so that the rows above stay as they are,
# fresh ones for each pair. Each run multiplies every amount by 1.01 (so every record changes), and
# up to 60 runs keep them within their field.
fresh_copies() {
  rm -rf replaced replaced.db && mkdir -p replaced
  cp moves/m.dbf moves/name.ndx replaced/ && cp moves.db replaced.db
}
fresh_copies
cat replaced/m.dbf replaced/name.ndx replaced.db >/dev/null
set -- $(paired "'$DB3' replace replaced/m.dbf --set 'AMOUNT = AMOUNT * 1.01' -i replaced/name.ndx" \
  "sqlite3 replaced.db 'update t set AMOUNT = AMOUNT * 1.01'")
report "replace AMOUNT * 1.01, index on NAME kept" "$1" "$2" "update t set ..."
fresh_copies
"$DB3" index replaced/m.dbf replaced/amount.ndx --expr AMOUNT >/dev/null
sqlite3 replaced.db 'CREATE INDEX t_amount ON t (AMOUNT)'
cat replaced/m.dbf replaced/name.ndx replaced/amount.ndx replaced.db >/dev/null
set -- $(paired "'$DB3' replace replaced/m.dbf --set 'AMOUNT = AMOUNT * 1.01' -i replaced/name.ndx -i replaced/amount.ndx" \
  "sqlite3 replaced.db 'update t set AMOUNT = AMOUNT * 1.01'")
report "replace AMOUNT * 1.01, its own index moving" "$1" "$2" "update t set ..."
rm -rf replaced replaced.db

# dump --index in key order against sqlite3's order by over its index of the same key, at each
# size of DB3_BENCH_INDEX_SIZES (default 1, 4 and 16 million records; empty: none), each pair run
# DB3_BENCH_INDEX_RUNS times (default 3). The data file outgrows any cache of blocks at the larger
# sizes.
for n in ${DB3_BENCH_INDEX_SIZES-1000000 4000000 16000000}; do
  mkdir -p "sized-$n"
  (
    cd "sized-$n"
    if [ "$n" -eq "$RECORDS" ]; then
      ln -s ../data.dbf data.dbf && ln -s ../name.ndx name.ndx && ln -s ../data.db data.db
    else
      generate "$n"
      echo 'CREATE INDEX t_name ON t (upper(NAME));' | to_both
      "$DB3" index data.dbf name.ndx --expr 'UPPER(NAME)' >/dev/null
      rm -f data.csv
    fi
    cat data.dbf name.ndx data.db >/dev/null
    RUNS=${DB3_BENCH_INDEX_RUNS:-3}
    set -- $(paired "'$DB3' dump data.dbf --index name.ndx --format csv" \
      "sqlite3 -csv data.db 'select * from t order by upper(NAME)'")
    report "dump --index in key order, $n records" "$1" "$2" "sqlite3 order by"
  )
  rm -rf "sized-$n"
done
