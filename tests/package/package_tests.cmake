# The Debian package: packed with cpack, unpacked into a fresh root, and run
# from there against the packaged kvsim. Skipped without cpack or dpkg-dev.
set(package_test_gui "")
if(TARGET korvel-dl)
  set(package_test_gui gui)
endif()
add_test(NAME PackageTest.DebianPackageInstallsAndDownloads
  COMMAND ${CMAKE_CURRENT_LIST_DIR}/package_test.sh ${CMAKE_BINARY_DIR} ${CMAKE_CPACK_COMMAND}
          ${package_test_gui})
set_tests_properties(PackageTest.DebianPackageInstallsAndDownloads PROPERTIES
  SKIP_RETURN_CODE 77
  TIMEOUT 900
  LABELS package)
