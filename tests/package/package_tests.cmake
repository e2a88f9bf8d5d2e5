# SPDX-License-Identifier: MIT
# The Debian packages of this build: packed with cpack, installed into a
# scratch root, run there against the packaged kvsim and purged again.
# Skipped without cpack or dpkg-dev. scripts/package.sh runs the same test
# on the packages of its package-only build.
set(package_test_gui "")
if(TARGET korvel-dl)
  set(package_test_gui gui)
endif()
add_test(NAME PackageTest.DebianPackagesInstallDownloadAndPurge
  COMMAND ${CMAKE_CURRENT_LIST_DIR}/package_test.sh --pack ${CMAKE_BINARY_DIR} ${CMAKE_CPACK_COMMAND}
          ${package_test_gui})
set_tests_properties(PackageTest.DebianPackagesInstallDownloadAndPurge PROPERTIES
  SKIP_RETURN_CODE 77
  TIMEOUT 900
  LABELS package)

# The udev rule as udev applies it, against a device of this machine that
# stands in for a USB serial adapter; needs nothing built. Skipped without
# udevadm or a private mount namespace.
add_test(NAME UdevRule.ListedAdaptersGetAccessAndNothingElseDoes
  COMMAND ${CMAKE_CURRENT_LIST_DIR}/udev_rule_test.sh ${PROJECT_SOURCE_DIR}/packaging/60-korvel-dl.rules)
set_tests_properties(UdevRule.ListedAdaptersGetAccessAndNothingElseDoes PROPERTIES
  SKIP_RETURN_CODE 77
  TIMEOUT 120
  LABELS udev)
