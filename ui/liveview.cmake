# The live view: its window and its chart; the data behind them is live/.
target_sources(kd_ui PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/liveview.h ${CMAKE_CURRENT_LIST_DIR}/liveview.cpp
  ${CMAKE_CURRENT_LIST_DIR}/liveplot.h ${CMAKE_CURRENT_LIST_DIR}/liveplot.cpp)
target_link_libraries(kd_ui PUBLIC kd_live Qt6::Charts)
# Its calibration panel; the run behind it is live/.
target_sources(kd_ui PRIVATE ${CMAKE_CURRENT_LIST_DIR}/calibrationpanel.h ${CMAKE_CURRENT_LIST_DIR}/calibrationpanel.cpp
               ${CMAKE_CURRENT_LIST_DIR}/recordkeeper.h ${CMAKE_CURRENT_LIST_DIR}/recordkeeper.cpp)
target_link_libraries(kd_ui PUBLIC kd_records kd_report PRIVATE kd_version)
