#pragma once

namespace zt {

// Remembered file times for the host's file-age method: one FILEAGE row per
// path, keyed by the path as given (file names are case-sensitive here, so
// "A/B.TXT" and "a/b.txt" are two files). The export addFileAgeRecord is
// declared in ztSupport.h.

// Forgets the rows of paths that exist neither as a file nor as a folder, in
// passes of at most 50 rows: one pass (quick) or up to 15. The number of rows
// deleted; 0 in no-history mode, -1 without an open database. Runs inside the
// caller's transaction; throws CSQLiteException.
int sweepFileAges(bool quick);

}  // namespace zt
