# SPDX-License-Identifier: MIT
# The GUI tests link the Qt front end's classes and run on the offscreen
# platform (their support header selects it). Without the GUI they build as
# a skipped placeholder.
file(GLOB gui_test_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/*_test.cpp)
foreach(source ${gui_test_sources})
  get_filename_component(name ${source} NAME_WE)
  if(TARGET korvel_gui)
    find_package(Qt6 REQUIRED COMPONENTS Test)
    target_link_libraries(${name} PRIVATE korvel_gui Qt6::Test)
    set_target_properties(${name} PROPERTIES AUTOMOC ON)
  else()
    set_property(TARGET ${name} PROPERTY SOURCES ${CMAKE_CURRENT_LIST_DIR}/gui_not_built.cpp)
  endif()
endforeach()

# The layout test again at other font resolutions and at twice the scale:
# every text must fit and every border show at each of them.
if(TARGET korvel_gui)
  foreach(variant "QT_FONT_DPI=120" "QT_FONT_DPI=144" "QT_FONT_DPI=192" "QT_SCALE_FACTOR=2")
    string(REPLACE "=" "_" suffix ${variant})
    add_test(NAME LayoutTest.${suffix} COMMAND layout_test)
    set_tests_properties(LayoutTest.${suffix} PROPERTIES
      ENVIRONMENT "QT_QPA_PLATFORM=offscreen;${variant}")
  endforeach()
endif()
