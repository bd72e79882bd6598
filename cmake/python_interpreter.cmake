# The one Python interpreter of the build, TESSOR_PYTHON: the module tessor is built for it (its
# headers, its extension suffix) and installed where it looks, and every test that runs Python
# runs it. The default is the system's /usr/bin/python3, the interpreter that the guide and the
# example players files name by its path; a bare "python3" on the PATH may be a version manager's
# shim (pyenv), another interpreter that moreover costs about 150 ms a start.
if(EXISTS /usr/bin/python3)
  set(tessor_default_python /usr/bin/python3)
else()
  find_program(tessor_default_python NAMES python3 NO_CACHE)
endif()
set(TESSOR_PYTHON "${tessor_default_python}" CACHE FILEPATH
    "The Python interpreter the module tessor is built for and the tests run")
# FindPython takes the interpreter as given; cached, so every folder's find_package(Python3) has it.
set(Python3_EXECUTABLE "${TESSOR_PYTHON}" CACHE FILEPATH "The Python interpreter (TESSOR_PYTHON)"
    FORCE)
