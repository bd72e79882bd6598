# The C++ kit of a contestant's player: the headers a player includes, the static library
# tessor_core, a CMake package and a pkg-config file, so that a player builds outside this tree
# against an installed prefix:
#
#   find_package(tessor REQUIRED)    target_link_libraries(my_player PRIVATE tessor::core)
#   g++ -std=c++20 -I"$prefix/include/tessor" player.cpp -L"$prefix/lib" -ltessor_core
#
# The headers keep their folders under include/tessor/, so a player includes "rules/search.h"
# and "files/ai_input.h" as the example players do in this tree.
target_sources(tessor_core PUBLIC FILE_SET HEADERS BASE_DIRS ${PROJECT_SOURCE_DIR} FILES
  common/constants.h
  common/match_endings.h
  common/runtime_exception.h
  rules/game_board.h
  rules/valid_moves.h
  rules/resolution.h
  rules/search.h
  files/ai_input.h
  files/answer_file.h
  files/board_file.h
  files/match_record.h)

set(TESSOR_KIT_PACKAGE_DIR lib/cmake/tessor)
install(TARGETS tessor_core EXPORT tessorTargets
        ARCHIVE DESTINATION lib
        FILE_SET HEADERS DESTINATION include/tessor
        INCLUDES DESTINATION include/tessor)
install(EXPORT tessorTargets NAMESPACE tessor:: DESTINATION ${TESSOR_KIT_PACKAGE_DIR})

include(CMakePackageConfigHelpers)
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/tessorConfigVersion.cmake
                                 VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_SOURCE_DIR}/cmake/tessorConfig.cmake
              ${CMAKE_CURRENT_BINARY_DIR}/tessorConfigVersion.cmake
        DESTINATION ${TESSOR_KIT_PACKAGE_DIR})
# Paths in the pkg-config file are relative to its own folder, because `cmake --install --prefix`
# may choose another prefix than the one this build was configured with.
configure_file(${PROJECT_SOURCE_DIR}/cmake/tessor.pc.in ${CMAKE_CURRENT_BINARY_DIR}/tessor.pc @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/tessor.pc DESTINATION lib/pkgconfig)

# Inside this tree find_package(tessor) finds the library itself, so the same CMakeLists.txt of a
# player builds in a folder of examples/ and against an installed prefix.
file(WRITE ${CMAKE_FIND_PACKAGE_REDIRECTS_DIR}/tessor-config.cmake
     "# tessor::core is the library of this build.\n")
write_basic_package_version_file(${CMAKE_FIND_PACKAGE_REDIRECTS_DIR}/tessor-config-version.cmake
                                 VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
