# The audit plug-in's output (reports, CSV rows, mail) and its dialogs,
# included by this folder's CMakeLists.txt.
add_library(ztopAuditInfo_output STATIC
  ${CMAKE_CURRENT_LIST_DIR}/AuditCsv.cpp
  ${CMAKE_CURRENT_LIST_DIR}/AuditDigest.cpp)
target_link_libraries(ztopAuditInfo_output PUBLIC zt_plugin_frame ztLib ztLib_support ztSupport)
add_library(ztopAuditInfo_dialogs STATIC
  ${CMAKE_CURRENT_LIST_DIR}/AuditCsvDlg.cpp
  ${CMAKE_CURRENT_LIST_DIR}/AuditDlg.cpp)
target_link_libraries(ztopAuditInfo_dialogs PUBLIC zt_dialog_frame ztopAuditInfo_output)

zt_add_test(plugins_ztopAuditInfo_AuditCsv_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/AuditCsv_test.cpp
  LIBS ztopAuditInfo_output ENV TZ=UTC)
zt_add_test(plugins_ztopAuditInfo_AuditDigest_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/AuditDigest_test.cpp LIBS ztopAuditInfo_output ENV TZ=UTC)
zt_add_test(plugins_ztopAuditInfo_AuditDialogs_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/AuditDialogs_test.cpp
  LIBS ztopAuditInfo_dialogs zt_dialog_test_support ENV QT_QPA_PLATFORM=offscreen)
