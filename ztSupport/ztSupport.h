#pragma once

// The support library's exports: the history database, runs and events,
// annotations, housekeeping, backups and the host helpers. Every export has C
// linkage and its plain name; none lets an exception out. Texts are UTF-8.
// Importers (C++) link libztSupport.so, never a static copy, so the host and
// the plug-ins it loads share one state per process.

#include <stdint.h>

#include "platform/os/system/DateTime.h"

#define ZT_SUPPORT_API __attribute__((visibility("default")))

// A list of texts handed to the zip and backup exports; the caller owns both
// the array and the texts, which stay valid for the call.
struct StringArray {
  const char* const* items;
  int32_t count;
};

// The host's quit event: the address of a zt::os::Event (platform/os/ipc/NamedObjects.h)
// that the caller made and keeps alive. The library only waits on it and never
// closes it.
typedef struct ZtEventObject* EventHandle;

namespace zt::os {
class Event;
}
inline EventHandle toEventHandle(zt::os::Event* event) {
  return reinterpret_cast<EventHandle>(event);
}
inline zt::os::Event* eventFromHandle(EventHandle handle) {
  return reinterpret_cast<zt::os::Event*>(handle);
}

// A window that owns a pop-up (a QWidget*), or null.
typedef struct ZtWindowObject* WindowHandle;

// The level of an annotation (annotateRun, annotateEvent).
enum AnnotationLevel : int {
  kAnnotationAlways = -1,  // information that is stored whatever the history keeps
  kAnnotationError = 0,
  kAnnotationWarning = 1,
  kAnnotationInfo = 2,
  kAnnotationDetail = 3,
};

extern "C" {

// History database: create, open, upgrade, repair, commit, close.
ZT_SUPPORT_API int createDatabase(const char* task);
ZT_SUPPORT_API int openDatabase(const char* task);
ZT_SUPPORT_API int CreateDatabaseEx(const char* dbPath);
ZT_SUPPORT_API int openDatabaseEx(const char* dbPath, const char* task);
ZT_SUPPORT_API int closeDatabase(void);
ZT_SUPPORT_API int runSqlScript(const char* scriptPath);
ZT_SUPPORT_API unsigned char repairHistoryDatabase(const char* task);
ZT_SUPPORT_API void pingTransaction(void);
ZT_SUPPORT_API int getVersion(void);

// Runs, events and the current-state record.
ZT_SUPPORT_API int64_t newRun(void);
ZT_SUPPORT_API int endRun(void);
ZT_SUPPORT_API int64_t newEvent(const char* code, const char* path, const char* prevPath);
ZT_SUPPORT_API int64_t getCurrentRun(void);
// The current event's id (not its ordinal).
ZT_SUPPORT_API int64_t getCurrentEventNumber(void);
// The current event's ordinal within its run.
ZT_SUPPORT_API int64_t getCurrentEventForRun(void);
ZT_SUPPORT_API int getLastConfigMessage(const char* task, char out[256]);

// Annotations and the event log.
ZT_SUPPORT_API int annotateRun(int level, const char* text, const char* srcFile, int line);
ZT_SUPPORT_API int annotateEvent(int level, const char* text, const char* srcFile, int line);
ZT_SUPPORT_API int enableMessages(int debug, int suppress);
ZT_SUPPORT_API void disableDebugMessages(void);
ZT_SUPPORT_API void writeEventLog(const char* task, const char* text, unsigned char isError);

// Housekeeping, the schedule queue and remembered file ages.
ZT_SUPPORT_API int purgeOldData(void);
ZT_SUPPORT_API int cleanupHistory(const char* task);
ZT_SUPPORT_API int scheduleEvent(const zt::os::DateTime* due, const char* code, const char* path,
                                 const char* prevPath, int merge);
ZT_SUPPORT_API int getScheduledEvents(int64_t* ids, char due[101], char code[16], char file[10006],
                                      char prev[10006]);
ZT_SUPPORT_API int doneScheduledEvents(const int64_t* ids, int count);
ZT_SUPPORT_API int addFileAgeRecord(const char* path, const int64_t* fileTime);

// Backups and zip files.
ZT_SUPPORT_API unsigned char backupTaskDirectory(const char* zipPath);
ZT_SUPPORT_API unsigned char backupExportForSupport(const char* zipPath, const StringArray* tasks);
ZT_SUPPORT_API int getTaskNames(char out[65536], const char* zipPath);
ZT_SUPPORT_API unsigned char restoreBackup(const char* zipPath, const StringArray* tasks);
ZT_SUPPORT_API int implementCkZip(const char* tempDir, const char* password, int encryption,
                                  const StringArray* files, const char* pathPrefix,
                                  const StringArray* luggage, int appendToExisting,
                                  const char* zipPath);
ZT_SUPPORT_API void getLastZipMessage(char out[2000]);

// Comm data and host helpers.
ZT_SUPPORT_API void setCommData(const char* name, const char* value);
ZT_SUPPORT_API int getCommData(const char* name, char* buf, int size);
ZT_SUPPORT_API unsigned char hasCommData(const char* name);
ZT_SUPPORT_API int delCommData(const char* name);
ZT_SUPPORT_API void setEventResult(int result);
ZT_SUPPORT_API int getEventResult(void);
ZT_SUPPORT_API EventHandle setGlobalQuitHandle(EventHandle handle);
ZT_SUPPORT_API EventHandle getGlobalQuitHandle(void);
ZT_SUPPORT_API void setCurrentSubtask(const char* name);
ZT_SUPPORT_API unsigned char getDynamicName(WindowHandle* owner, char out[1024]);
ZT_SUPPORT_API unsigned char getCurrentBlog(char date[9], char out[200], const char* feedUrl);

}  // extern "C"
