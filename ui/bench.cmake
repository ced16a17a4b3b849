# The bench's tools around the design's window: its menus, help, the
# monitor's log.
target_sources(kd_ui PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/helpwindows.h ${CMAKE_CURRENT_LIST_DIR}/helpwindows.cpp
  ${CMAKE_CURRENT_LIST_DIR}/monitorlog.h ${CMAKE_CURRENT_LIST_DIR}/monitorlog.cpp)
