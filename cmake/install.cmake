# Install rules: both libraries, the public headers, a CMake package (find_package(zarvel),
# zarvel::zarvel for the shared library, zarvel::zarvel_static) and a pkg-config file.
include(CMakePackageConfigHelpers)

set(ZARVEL_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/zarvel)
install(TARGETS zarvel_shared zarvel_static EXPORT zarvelTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(DIRECTORY ${PROJECT_SOURCE_DIR}/include/zarvel DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(TARGETS zarvel RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(EXPORT zarvelTargets NAMESPACE zarvel:: DESTINATION ${ZARVEL_CMAKE_DIR})

configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/zarvelConfig.cmake.in
  ${CMAKE_BINARY_DIR}/zarvelConfig.cmake INSTALL_DESTINATION ${ZARVEL_CMAKE_DIR})
write_basic_package_version_file(${CMAKE_BINARY_DIR}/zarvelConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_BINARY_DIR}/zarvelConfig.cmake ${CMAKE_BINARY_DIR}/zarvelConfigVersion.cmake
  DESTINATION ${ZARVEL_CMAKE_DIR})

file(RELATIVE_PATH ZARVEL_PC_TO_PREFIX /prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig /prefix)
configure_file(${PROJECT_SOURCE_DIR}/cmake/zarvel.pc.in ${CMAKE_BINARY_DIR}/zarvel.pc @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/zarvel.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
