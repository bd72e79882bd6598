# Run by `cmake --install` (python/CMakeLists.txt sets tessor_python, tessor_python_module,
# tessor_python_finder and tessor_python_fallback_dir): installs the module tessor where the
# interpreter it is built for looks under the prefix given now, or else under
# PREFIX/${tessor_python_fallback_dir}, and then says what to put on PYTHONPATH. file(INSTALL)
# puts DESTDIR in front by itself.
execute_process(COMMAND ${tessor_python} ${tessor_python_finder} ${CMAKE_INSTALL_PREFIX}
                OUTPUT_VARIABLE tessor_python_folder OUTPUT_STRIP_TRAILING_WHITESPACE
                RESULT_VARIABLE tessor_python_status)
if(NOT tessor_python_status EQUAL 0)
  message(FATAL_ERROR "Python module tessor: ${tessor_python} could not say where it looks for "
                      "modules under ${CMAKE_INSTALL_PREFIX}")
endif()
set(tessor_python_searched TRUE)
if(tessor_python_folder STREQUAL "")
  set(tessor_python_folder "${CMAKE_INSTALL_PREFIX}/${tessor_python_fallback_dir}")
  set(tessor_python_searched FALSE)
endif()
file(INSTALL DESTINATION "${tessor_python_folder}" TYPE SHARED_LIBRARY
     FILES "${tessor_python_module}")
if(tessor_python_searched)
  message(STATUS "Python module tessor: ${tessor_python} finds it there by itself")
else()
  message(STATUS "Python module tessor: ${tessor_python} does not look in that folder by itself: "
                 "PYTHONPATH=${tessor_python_folder} ${tessor_python}")
endif()
