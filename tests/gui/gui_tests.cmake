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

# The layout test again at other font resolutions and at twice the scale,
# on a screen as large as a desktop's (2560x1600): every text must fit and
# every border show at each of them. The offscreen platform takes its
# screens from a file.
if(TARGET korvel_gui)
  foreach(size "2560x1600" "1024x600" "1600x1000")
    string(REPLACE "x" ";" sides ${size})
    list(GET sides 0 width)
    list(GET sides 1 height)
    file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/screen-${size}.json
      "{ \"screens\": [ { \"name\": \"screen\", \"x\": 0, \"y\": 0, \"width\": ${width}, \"height\": ${height}, \"logicalDpi\": 96, \"logicalBaseDpi\": 96, \"dpr\": 1 } ] }\n")
  endforeach()
  foreach(variant "QT_FONT_DPI=120" "QT_FONT_DPI=144" "QT_FONT_DPI=192" "QT_SCALE_FACTOR=2")
    string(REPLACE "=" "_" suffix ${variant})
    add_test(NAME LayoutTest.${suffix} COMMAND layout_test)
    set_tests_properties(LayoutTest.${suffix} PROPERTIES ENVIRONMENT
      "QT_QPA_PLATFORM=offscreen:configfile=${CMAKE_CURRENT_BINARY_DIR}/screen-2560x1600.json;${variant}")
  endforeach()

  # And on small screens: a netbook's 1024x600 with 14 point text, and a
  # 1600x1000 screen at 192 DPI and at twice the scale. Every dialog and each
  # of its buttons must lie on the screen.
  foreach(variant "1024x600:KORVEL_TEST_FONT_SIZE=14" "1600x1000:QT_FONT_DPI=192"
                  "1600x1000:QT_SCALE_FACTOR=2")
    string(REPLACE ":" ";" parts ${variant})
    list(GET parts 0 size)
    list(GET parts 1 setting)
    string(REPLACE "=" "_" suffix "${size}_${setting}")
    add_test(NAME LayoutTest.Screen_${suffix} COMMAND layout_test)
    set_tests_properties(LayoutTest.Screen_${suffix} PROPERTIES ENVIRONMENT
      "QT_QPA_PLATFORM=offscreen:configfile=${CMAKE_CURRENT_BINARY_DIR}/screen-${size}.json;${setting}")
  endforeach()
endif()

# The window program over AT-SPI, as a screen reader meets it: a D-Bus
# session, the AT-SPI bus, Xvfb and python3-pyatspi (scripts/install-deps.sh).
if(TARGET korvel-dl)
  add_test(NAME AtSpi.WindowsAreNamedForAScreenReader
    COMMAND ${CMAKE_CURRENT_LIST_DIR}/atspi_test.sh $<TARGET_FILE:korvel-dl>)
  set_tests_properties(AtSpi.WindowsAreNamedForAScreenReader PROPERTIES TIMEOUT 180)
endif()
