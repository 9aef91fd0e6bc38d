#!/bin/sh
# Repairs the history database of a task after the library found it damaged.
# Started by the library with ZT_TASK (the task), ZT_INSTDIR (install folder)
# and ZT_CFGDIR (configuration folder) in its environment. Whatever can be
# read is recovered with the sqlite3 tool's .recover, or with .dump where the
# tool is built without the page table .recover needs (as Debian's is); the
# damaged file is kept beside it under another name, and a valid database with
# the damaged file's rights is left in its place (a new empty one when nothing
# could be recovered).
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
[ -f "$db" ] || fail "no database $db"
[ -f "$schema" ] || fail "no schema script $schema"

work="$db.repair.$$"
rm -f "$work" "$work.sql" "$work-journal"
trap 'rm -f "$work" "$work.sql" "$work-journal"' EXIT

# What .recover gives, completed by the schema script (it only adds what is
# missing), must pass the integrity check; otherwise a new database is made.
# A dump that met damaged pages ends in a rollback; what it did read is kept.
recovered=0
if ! sqlite3 "$db" ".recover" >"$work.sql" 2>/dev/null; then
  sqlite3 "$db" ".dump" 2>/dev/null | sed 's/^ROLLBACK; -- due to errors$/COMMIT;/' >"$work.sql"
fi
if [ -s "$work.sql" ] &&
  sqlite3 "$work" <"$work.sql" >/dev/null 2>&1 &&
  sqlite3 -bail "$work" <"$schema" >/dev/null 2>&1 &&
  [ "$(sqlite3 "$work" 'pragma integrity_check;' 2>/dev/null)" = "ok" ]; then
  recovered=1
else
  rm -f "$work" "$work-journal"
  sqlite3 -bail "$work" <"$schema" >/dev/null 2>&1 || fail "could not make a new database"
fi

chmod --reference="$db" "$work" 2>/dev/null || chmod 660 "$work"

# The damaged file and its journal are kept under a name of their own.
damaged="$db.damaged-$(date +%Y%m%d%H%M%S)"
[ -e "$damaged" ] && damaged="$damaged-$$"
mv -f "$db" "$damaged" || fail "could not move $db aside"
[ -e "$db-journal" ] && mv -f "$db-journal" "$damaged-journal"
mv -f "$work" "$db" || fail "could not put the repaired database in place"

if [ "$recovered" = 1 ]; then
  echo "repairdb: recovered $db (damaged file kept as $damaged)" >&2
else
  echo "repairdb: nothing could be recovered; new database $db (damaged file kept as $damaged)" >&2
fi
exit 0
