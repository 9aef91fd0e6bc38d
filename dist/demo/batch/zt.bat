: <<'$$$'
;NAME=Count lines and words of each new file
$SET OUTDIR=dir;;The folder the counts are written to
$$$
# The event is in ZT_* variables; "$ANNOTATE" writes notes into the history.
[ -f "$ZT_FILE" ] || exit 0
if [ ! -s "$ZT_FILE" ]; then
  "$ANNOTATE" error "$ZT_FILE_N is empty"
  exit 0
fi
set -- $(wc -l -w < "$ZT_FILE")
echo "$ZT_FILE_N: $1 lines, $2 words" | tee "$OUTDIR/$ZT_FILE_N.count"
"$ANNOTATE" info "$ZT_FILE_N has $1 lines and $2 words"
