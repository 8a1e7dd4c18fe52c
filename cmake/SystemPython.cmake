# The checks' Python scripts and the build record import Debian's python3-*
# packages (pefile, debian), which only Debian's own interpreter sees:
# find_package(Python3) takes it over any other python3 first in PATH (pyenv's).
if(EXISTS /usr/bin/python3 AND NOT DEFINED CACHE{QUARENDALE_PYTHON3})
  set(QUARENDALE_PYTHON3 /usr/bin/python3 CACHE FILEPATH "Python interpreter of the checks and the record (it must see python3-pefile and python3-debian)")
endif()
if(QUARENDALE_PYTHON3)
  set(Python3_EXECUTABLE ${QUARENDALE_PYTHON3})
endif()

# quarendale_find_python(): sets QUARENDALE_PYTHON to the command that every
# Python script of the build and its tests is run with. It writes no bytecode:
# the scripts import each other from the source tree, whose __pycache__/
# folders would make a fresh clone's build record its tree as changed.
macro(quarendale_find_python)
  find_package(Python3 REQUIRED COMPONENTS Interpreter)
  set(QUARENDALE_PYTHON ${Python3_EXECUTABLE} -B)
endmacro()
