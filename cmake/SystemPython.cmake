# The checks' Python scripts import Debian's python3-* packages (pefile),
# which only Debian's own interpreter sees: find_package(Python3) takes it
# over any other python3 first in PATH (pyenv's, say).
if(EXISTS /usr/bin/python3 AND NOT DEFINED CACHE{QUARENDALE_PYTHON3})
  set(QUARENDALE_PYTHON3 /usr/bin/python3 CACHE FILEPATH "Python interpreter of the checks (it must see python3-pefile)")
endif()
if(QUARENDALE_PYTHON3)
  set(Python3_EXECUTABLE ${QUARENDALE_PYTHON3})
endif()
