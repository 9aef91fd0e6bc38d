# The audit plug-in's output (reports, CSV rows, mail, digest, cleaning) and
# its dialogs with the path-prefix assistant. The dialogs' models and views
# are kept apart from the output, which the event tests link alone.
add_library(ztopAuditInfo_output STATIC AuditOutput.cpp AuditReport.cpp AuditCsv.cpp
  AuditDigest.cpp AuditAssistant.cpp)
target_link_libraries(ztopAuditInfo_output PUBLIC ztopAuditInfo_core zt_plugin_frame ztLib
  ztLib_support ztSupport)
add_library(ztopAuditInfo_dialogs STATIC AuditDialogs.cpp AuditDlg.cpp AuditCsvDlg.cpp
  AuditAssistantDlg.cpp AuditViews.cpp)
target_link_libraries(ztopAuditInfo_dialogs PUBLIC zt_dialog_frame ztopAuditInfo_output)
target_link_libraries(ztopAuditInfo PRIVATE ztopAuditInfo_dialogs)

zt_add_test(plugins_ztopAuditInfo_AuditCsv_test SOURCES tests/AuditCsv_test.cpp
  LIBS ztopAuditInfo_output ENV TZ=UTC)
zt_add_test(plugins_ztopAuditInfo_AuditDigest_test SOURCES tests/AuditDigest_test.cpp
  LIBS ztopAuditInfo_output ENV TZ=UTC)
zt_add_test(plugins_ztopAuditInfo_AuditDialogs_test SOURCES tests/AuditDialogs_test.cpp
  LIBS ztopAuditInfo_dialogs zt_dialog_test_support ENV QT_QPA_PLATFORM=offscreen)
zt_add_test(plugins_ztopAuditInfo_AuditOutput_test SOURCES tests/AuditOutput_test.cpp
  LIBS ztopAuditInfo_output zt_plugin_test_support ztsecuritylog_test_support ztPostMan_core
  ENV TZ=UTC
  DEPENDS ztopAuditInfo zt_dist LOCK mail_queue_mutex)
zt_add_test(plugins_ztopAuditInfo_AuditAssistant_test SOURCES tests/AuditAssistant_test.cpp
  LIBS ztopAuditInfo_dialogs zt_dialog_test_support ztsecuritylog_test_support ENV TZ=UTC)
zt_add_test(plugins_ztopAuditInfo_AuditReport_test SOURCES tests/AuditReport_test.cpp
  LIBS ztopAuditInfo_output ENV TZ=UTC)
