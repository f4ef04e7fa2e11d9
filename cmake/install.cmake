# Installation: the header, the library, bexta-get, a pkg-config file and a
# CMake package that gives the target bexta::bexta.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

install(TARGETS bexta EXPORT bextaTargets
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
        RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${CMAKE_SOURCE_DIR}/include/bexta.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})

install(EXPORT bextaTargets NAMESPACE bexta:: DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/bexta)
configure_package_config_file(${CMAKE_SOURCE_DIR}/cmake/bextaConfig.cmake.in
                              ${CMAKE_BINARY_DIR}/bextaConfig.cmake
                              INSTALL_DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/bexta)
write_basic_package_version_file(${CMAKE_BINARY_DIR}/bextaConfigVersion.cmake
                                 VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_BINARY_DIR}/bextaConfig.cmake ${CMAKE_BINARY_DIR}/bextaConfigVersion.cmake
        DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/bexta)

# The pkg-config file finds the prefix from where it lies, so the installed
# tree can be moved (and cmake --install --prefix works).
file(RELATIVE_PATH BEXTA_PC_TO_PREFIX "/p/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/p")
configure_file(${CMAKE_SOURCE_DIR}/cmake/bexta.pc.in ${CMAKE_BINARY_DIR}/bexta.pc @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/bexta.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
