#!/bin/sh
# Makes the seed corpora of the fuzz targets: small files written by db3 and by python3-dbf.
#   tests/fuzz/make_seeds.sh DB3-PROGRAM
# Run from the repository root; the seeds land in tests/fuzz/corpus/<target>/.
set -e
db3=$1
out=tests/fuzz/corpus
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$out/dbf" "$out/memo" "$out/ndx" "$out/expr"
printf 'NAME,AMOUNT,BORN,ACTIVE,NOTES\nSmith,12.50,19991231,T,first note\nJones,-3,20000229,F,\nAbel,7.25,19010101,T,%s\n' \
  "$(printf 'long%.0s' $(seq 1 200))" > "$work/people.csv"
"$db3" load "$work/P.DBF" --schema "NAME C 10, AMOUNT N 8 2, BORN D, ACTIVE L, NOTES M" --from "$work/people.csv" --format csv >/dev/null
"$db3" index "$work/P.DBF" "$work/NAME.NDX" --expr "UPPER(NAME)" >/dev/null
"$db3" index "$work/P.DBF" "$work/AMT.NDX" --expr "AMOUNT" >/dev/null
"$db3" index "$work/P.DBF" "$work/BORN.NDX" --expr "BORN" --unique >/dev/null
"$db3" delete "$work/P.DBF" 2 >/dev/null
cp "$work/P.DBF" "$out/dbf/db3-people.dbf"
cp "$work/P.DBT" "$out/memo/db3-people.dbt"
cp "$work/NAME.NDX" "$out/ndx/db3-name.ndx"
cp "$work/AMT.NDX" "$out/ndx/db3-amount.ndx"
cp "$work/BORN.NDX" "$out/ndx/db3-born-unique.ndx"
/usr/bin/python3 - "$work" <<'PY'
import sys, dbf, os
work = sys.argv[1]
t = dbf.Table(os.path.join(work, 'Q.DBF'), 'CODE C(6); QTY N(5,0); PRICE N(9,2); NOTE M', dbf_type='db3')
t.open(dbf.READ_WRITE)
for i in range(12):
    t.append(('C%03d' % i, i * 3, i * 1.25, ('memo %d ' % i) * (i * 20)))
t.append(('ZERO', 0, -0.0, ''))
t.close()
PY
cp "$work/Q.DBF" "$out/dbf/pydbf-orders.dbf"
[ -f "$work/Q.DBT" ] && cp "$work/Q.DBT" "$out/memo/pydbf-orders.dbt"
"$db3" index "$work/Q.DBF" "$work/CODE.NDX" --expr "CODE+STR(QTY,5)" >/dev/null
cp "$work/CODE.NDX" "$out/ndx/db3-code-qty.ndx"
for e in 'UPPER(NAME)' 'NAME+DTOS(DAY)' 'STR(AMOUNT,8,2)' 'IIF(OK,"Y","N")' 'SUBSTR(NAME,2,3)+"-"' \
         'AMOUNT*2-1' 'DTOC(DAY)' 'LEFT(NAME,3)=TRIM("Smi ")' "VAL('12.5')+AMOUNT"; do
  printf '%s' "$e" > "$out/expr/$(printf '%s' "$e" | md5sum | cut -c1-12)"
done
