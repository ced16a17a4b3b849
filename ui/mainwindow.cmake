# The main window and the small pieces it is made of.
target_sources(kd_ui PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/frmmain.h ${CMAKE_CURRENT_LIST_DIR}/frmmain.cpp
  ${CMAKE_CURRENT_LIST_DIR}/operations.h ${CMAKE_CURRENT_LIST_DIR}/operations.cpp
  ${CMAKE_CURRENT_LIST_DIR}/messageboxes.h ${CMAKE_CURRENT_LIST_DIR}/messageboxes.cpp
  ${CMAKE_CURRENT_LIST_DIR}/monitorbox.h ${CMAKE_CURRENT_LIST_DIR}/monitorbox.cpp
  ${CMAKE_CURRENT_LIST_DIR}/indicator.h ${CMAKE_CURRENT_LIST_DIR}/indicator.cpp
  ${CMAKE_CURRENT_LIST_DIR}/uifont.h ${CMAKE_CURRENT_LIST_DIR}/uifont.cpp
  ${CMAKE_CURRENT_LIST_DIR}/appicon.h ${CMAKE_CURRENT_LIST_DIR}/appicon.cpp)
# The typeface's stand-ins differ by system.
if(WIN32)
  target_sources(kd_ui PRIVATE ${CMAKE_CURRENT_LIST_DIR}/uifont_win32.cpp)
else()
  target_sources(kd_ui PRIVATE ${CMAKE_CURRENT_LIST_DIR}/uifont_posix.cpp)
endif()
