#!/bin/sh
# Repairs the history database of a task after the library found it damaged.
# Started by the library with ZT_TASK (the task), ZT_INSTDIR (install folder)
# and ZT_CFGDIR (configuration folder) in its environment.
#
# A database that another process has open or holds locked, or that passes
# SQLite's check, is left exactly as it is. Otherwise whatever can be read is recovered with
# the sqlite3 tool's .recover, or with .dump where the tool is built without
# the page table .recover needs (as Debian's is), into a new file completed by
# the schema script. Only that file takes the database's place, with its
# owner and rights; the damaged file is kept beside it under another name, and the
# script says how many rows it recovered. The mark the library left beside a
# damaged database ("history.db.needs-repair") goes once the file is sound.
#
# Exit status: 0 repaired or not damaged, 1 failed, 2 in use by another
# process (nothing changed).
set -u
umask 007

fail() {
  echo "repairdb: $*" >&2
  exit 1
}

[ -n "${ZT_TASK:-}" ] || fail "ZT_TASK is not set"
[ -n "${ZT_CFGDIR:-}" ] || fail "ZT_CFGDIR is not set"
[ -n "${ZT_INSTDIR:-}" ] || fail "ZT_INSTDIR is not set"
case "$ZT_TASK" in
  */* | . | ..) fail "unusable task name: $ZT_TASK" ;;
esac
command -v sqlite3 >/dev/null 2>&1 || fail "the sqlite3 tool is not installed"

db="$ZT_CFGDIR/$ZT_TASK/history.db"
schema="$ZT_INSTDIR/newdatabase.sql"
marker="$db.needs-repair"
[ -f "$db" ] || fail "no database $db"
[ -f "$schema" ] || fail "no schema script $schema"

# Every process that has the file open holds it shared (flock): one that
# holds no SQLite lock at this moment still writes to it, and would go on
# writing to the file moved aside. The exclusive hold stays until the end,
# so that no process opens the file while it is being replaced.
exec 8<"$db" || fail "cannot read $db"
if command -v flock >/dev/null 2>&1 && ! flock -n -x 8; then
  echo "repairdb: $db is open in another process; not repaired" >&2
  exit 2
fi

# How long the check waits for another process's lock, in milliseconds.
timeout_ms=3000

# The check answers "ok" for a sound file. SQLite's busy and locked answers
# (result codes 5 and 6, which the tool exits with) mean that another process
# is using the file: it is theirs and whole, so it is never touched.
check=$(sqlite3 -cmd ".timeout $timeout_ms" "$db" "pragma quick_check;" 2>&1)
status=$?
case "$status" in
  5 | 6)
    echo "repairdb: $db is in use by another process; not repaired ($check)" >&2
    exit 2
    ;;
esac
if [ "$status" = 0 ] && [ "$check" = "ok" ]; then
  rm -f "$marker"
  echo "repairdb: $db is not damaged; nothing changed" >&2
  exit 0
fi

work="$db.repair.$$"
rm -f "$work" "$work.sql" "$work-journal"
trap 'rm -f "$work" "$work.sql" "$work-journal"' EXIT

# A dump that met damaged pages ends in a rollback; what it did read is kept.
# A lock taken by another process since the check stops the repair as above.
rm -f "$work.err"
trap 'rm -f "$work" "$work.sql" "$work.err" "$work-journal"' EXIT
if ! sqlite3 -cmd ".timeout $timeout_ms" "$db" ".recover" >"$work.sql" 2>"$work.err"; then
  sqlite3 -cmd ".timeout $timeout_ms" "$db" ".dump" 2>"$work.err" |
    sed 's/^ROLLBACK; -- due to errors$/COMMIT;/' >"$work.sql"
fi
if grep -q -e "database is locked" -e "database table is locked" "$work.err"; then
  echo "repairdb: $db is in use by another process; not repaired" >&2
  exit 2
fi

# Rows recovered, table by table ("ztruns 3, ztevents 297"), counted before
# the schema script adds what is missing. The statements are made by SQLite
# itself, so that no table name is taken for SQL.
count_rows() {
  sqlite3 "$1" "select printf('select %Q || '' '' || count(*) from \"%w\";', name, name)
    from sqlite_master where type = 'table' and name not like 'sqlite_%' order by rowid;" |
    sqlite3 -bail "$1"
}

# What was read, completed by the schema script, must pass the integrity
# check; otherwise only the schema is kept, and nothing counts as recovered.
counts=""
if [ -s "$work.sql" ] &&
  sqlite3 "$work" <"$work.sql" >/dev/null 2>&1 &&
  counts=$(count_rows "$work") &&
  sqlite3 -bail "$work" <"$schema" >/dev/null 2>&1 &&
  [ "$(sqlite3 "$work" 'pragma integrity_check;' 2>/dev/null)" = "ok" ]; then
  :
else
  counts=""
  rm -f "$work" "$work-journal"
  sqlite3 -bail "$work" <"$schema" >/dev/null 2>&1 ||
    fail "could not make a new database; $db is unchanged"
fi
rows=$(printf '%s\n' "$counts" | awk 'NF { n += $NF } END { print n + 0 }')
detail=$(printf '%s\n' "$counts" | awk 'NF && $NF > 0 { printf "%s%s", sep, $0; sep = ", " }')

# The repaired file belongs to whoever owned the damaged one, with its rights.
chown --reference="$db" "$work" 2>/dev/null
chmod --reference="$db" "$work" 2>/dev/null || chmod 660 "$work"

# The damaged file and its journal are kept under a name of their own.
damaged="$db.damaged-$(date +%Y%m%d%H%M%S)"
[ -e "$damaged" ] && damaged="$damaged-$$"
mv -f "$db" "$damaged" || fail "could not move $db aside; it is unchanged"
[ -e "$db-journal" ] && mv -f "$db-journal" "$damaged-journal"
if ! mv -f "$work" "$db"; then
  mv -f "$damaged" "$db"
  [ -e "$damaged-journal" ] && mv -f "$damaged-journal" "$db-journal"
  fail "could not put the repaired database in place; $db is unchanged"
fi
rm -f "$marker"

if [ "$rows" = 0 ]; then
  echo "repairdb: no rows could be recovered from $db; it starts empty (damaged file kept as $damaged)" >&2
else
  echo "repairdb: recovered $rows rows into $db ($detail); damaged file kept as $damaged" >&2
fi
exit 0
