# The bench's tools around the design's window: its menus and help, the
# monitor's log, and the tools that work on the line through client/.
target_sources(kd_ui PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/helpwindows.h ${CMAKE_CURRENT_LIST_DIR}/helpwindows.cpp
  ${CMAKE_CURRENT_LIST_DIR}/monitorlog.h ${CMAKE_CURRENT_LIST_DIR}/monitorlog.cpp
  ${CMAKE_CURRENT_LIST_DIR}/linework.h ${CMAKE_CURRENT_LIST_DIR}/linework.cpp
  ${CMAKE_CURRENT_LIST_DIR}/leasedlink.h ${CMAKE_CURRENT_LIST_DIR}/leasedlink.cpp
  ${CMAKE_CURRENT_LIST_DIR}/toolwindow.h ${CMAKE_CURRENT_LIST_DIR}/toolwindow.cpp
  ${CMAKE_CURRENT_LIST_DIR}/findwindow.h ${CMAKE_CURRENT_LIST_DIR}/findwindow.cpp
  ${CMAKE_CURRENT_LIST_DIR}/scanwindow.h ${CMAKE_CURRENT_LIST_DIR}/scanwindow.cpp
  ${CMAKE_CURRENT_LIST_DIR}/recordswindow.h ${CMAKE_CURRENT_LIST_DIR}/recordswindow.cpp
  ${CMAKE_CURRENT_LIST_DIR}/settingsfilewindow.h ${CMAKE_CURRENT_LIST_DIR}/settingsfilewindow.cpp
  ${CMAKE_CURRENT_LIST_DIR}/provisionwindow.h ${CMAKE_CURRENT_LIST_DIR}/provisionwindow.cpp)
target_link_libraries(kd_ui PUBLIC kd_client kd_client_words kd_smallfile kd_provision)
