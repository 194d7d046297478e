# `cmake --install`: the library, include/zun/, and a package for `find_package(zun)`.
include(CMakePackageConfigHelpers)
include(GNUInstallDirs)

set(package_dir "${CMAKE_INSTALL_LIBDIR}/cmake/zun")

install(TARGETS zun EXPORT zun-targets INCLUDES DESTINATION "${CMAKE_INSTALL_INCLUDEDIR}")
install(DIRECTORY include/zun TYPE INCLUDE)
install(EXPORT zun-targets NAMESPACE zun:: DESTINATION "${package_dir}")

write_basic_package_version_file(zun-config-version.cmake COMPATIBILITY SameMajorVersion)
install(FILES cmake/zun-config.cmake "${PROJECT_BINARY_DIR}/zun-config-version.cmake"
  DESTINATION "${package_dir}")
