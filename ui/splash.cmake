# Start-up, the splash window and the desktop open helper.
target_sources(kd_ui PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/frmsplash.h ${CMAKE_CURRENT_LIST_DIR}/frmsplash.cpp
  ${CMAKE_CURRENT_LIST_DIR}/startup.h ${CMAKE_CURRENT_LIST_DIR}/startup.cpp
  ${CMAKE_CURRENT_LIST_DIR}/modopenfile.h ${CMAKE_CURRENT_LIST_DIR}/modopenfile.cpp
  ${CMAKE_CURRENT_LIST_DIR}/splash.qrc)
