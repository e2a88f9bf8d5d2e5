# SPDX-License-Identifier: MIT
# The program that gdbserver serves in gdbserver_test: static and not
# position-independent, with 128 KiB of RAM at the receiver's loader address
# so that memory packets to 0x09000000 find memory as soon as it is stopped.
add_executable(korvel_gdb_target ${CMAKE_CURRENT_LIST_DIR}/gdb_target.c)
# Plain code: the sanitizer and warning flags of the project do not apply to
# a program that is only stopped and poked at.
set_target_properties(korvel_gdb_target PROPERTIES
  COMPILE_OPTIONS "-Wall;-Wextra;-Werror"
  LINK_OPTIONS "-static;-no-pie;-Wl,--section-start=.kvram=0x09000000"
  POSITION_INDEPENDENT_CODE OFF)
if(TARGET gdbserver_test)
  target_compile_definitions(gdbserver_test PRIVATE
    KORVEL_GDB_TARGET="$<TARGET_FILE:korvel_gdb_target>")
  add_dependencies(gdbserver_test korvel_gdb_target)
endif()
