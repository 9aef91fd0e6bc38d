-- The history database of a task. Run whole on a new file, it builds the
-- newest schema. After every open the library runs the lines below the block
-- of the file's version (HOUSEKEEPING.UPGRADED_VERSION) and then sets the
-- version of the one UPGRADETOVERSION line.
-- Rules for changes: keep the one UPGRADETOVERSION line above every block and
-- raise it; add a new UPGRADEFROMVERSION block at the end, above the final
-- commit, ending in the update of UPGRADED_VERSION; no block has a begin or
-- commit of its own; no line is longer than 1000 characters; comments are
-- whole lines starting with two dashes.
begin;
--UPGRADETOVERSION(2)
--UPGRADEFROMVERSION(0)
-- Version 1: the tables. Ids of runs and events only grow (AUTOINCREMENT), so
-- file names made of them never repeat after a purge; the schedule and the
-- file ages keep their ids through a vacuum (explicit INTEGER PRIMARY KEY).
create table if not exists ztruns (id INTEGER PRIMARY KEY AUTOINCREMENT, dtstart TEXT, dtend TEXT);
create table if not exists ztevents (id INTEGER PRIMARY KEY AUTOINCREMENT, run_id INTEGER, code TEXT, dtevent TEXT, filename TEXT, filenameori TEXT);
create table if not exists ZTRUNMSG (RUN_ID INTEGER, DTMESSAGE TEXT, LVL TEXT, MESSAGE TEXT, ORIGIN TEXT);
create table if not exists ZTANNOT (EVENTS_ID INTEGER, DTMESSAGE TEXT, LVL TEXT, MESSAGE TEXT, ORIGIN TEXT);
create table if not exists ztsched (id INTEGER PRIMARY KEY, dtdue TEXT, dtdet TEXT, code TEXT, filename TEXT, filenameori TEXT, processed TEXT NOT NULL DEFAULT 'N');
create table if not exists FILEAGE (id INTEGER PRIMARY KEY, filename TEXT, tsfile INTEGER);
create table if not exists HOUSEKEEPING (UPGRADED_VERSION INTEGER, LASTVACUUM TEXT, LASTPURGE TEXT);
insert into HOUSEKEEPING (UPGRADED_VERSION, LASTVACUUM, LASTPURGE) select 1, NULL, NULL where not exists (select 1 from HOUSEKEEPING);
--UPGRADEFROMVERSION(1)
-- Version 2: the messages, events and annotations of a deleted run or event
-- go with it (triggers: foreign keys are never switched on), and indexes for
-- the queries of runs, purges, the schedule and the file ages.
create trigger if not exists ztruns_delete_children after delete on ztruns begin delete from ztevents where run_id = old.id; delete from ZTRUNMSG where RUN_ID = old.id; end;
create trigger if not exists ztevents_delete_children after delete on ztevents begin delete from ZTANNOT where EVENTS_ID = old.id; end;
create index if not exists ztruns_dtstart on ztruns (dtstart);
create index if not exists ztevents_run_dtevent on ztevents (run_id, dtevent);
create index if not exists ZTRUNMSG_run_dtmessage on ZTRUNMSG (RUN_ID, DTMESSAGE);
create index if not exists ZTANNOT_events on ZTANNOT (EVENTS_ID);
create index if not exists ztsched_processed_dtdue on ztsched (processed, dtdue);
create index if not exists ztsched_filename_processed on ztsched (filename, processed);
create index if not exists FILEAGE_filename on FILEAGE (filename);
update HOUSEKEEPING set UPGRADED_VERSION = 2;
commit;
