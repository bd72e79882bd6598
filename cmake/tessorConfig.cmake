# find_package(tessor): the imported target tessor::core, the game's rules and file formats for
# a player in C++ (headers under include/tessor/, the static library tessor_core).
include(${CMAKE_CURRENT_LIST_DIR}/tessorTargets.cmake)
