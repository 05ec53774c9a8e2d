# The executable's version has four 16-bit parts: major.minor from project(VERSION),
# release and build stamped at configure time (days since 2000-01-01 and seconds
# since midnight UTC / 2, both below 65536), unless given on the command line:
#   cmake -DTQM540_VERSION_RELEASE=6381 -DTQM540_VERSION_BUILD=40568 ...
string(TIMESTAMP _tqm540_epoch "%s" UTC)
math(EXPR _tqm540_days "${_tqm540_epoch} / 86400 - 10957")
math(EXPR _tqm540_halfsecs "(${_tqm540_epoch} % 86400) / 2")
set(TQM540_VERSION_RELEASE "${_tqm540_days}" CACHE STRING "Third version part (0-65535)")
set(TQM540_VERSION_BUILD "${_tqm540_halfsecs}" CACHE STRING "Fourth version part (0-65535)")

foreach(_part PROJECT_VERSION_MAJOR PROJECT_VERSION_MINOR TQM540_VERSION_RELEASE TQM540_VERSION_BUILD)
    set(_value "${${_part}}")
    if(_value STREQUAL "")
        set(_value 0)
    endif()
    if(NOT _value MATCHES "^[0-9]+$" OR _value GREATER 65535)
        message(FATAL_ERROR "Version part ${_part} = '${_value}' is not a 16-bit number (0-65535)")
    endif()
endforeach()
set(TQM540_VERSION_FULL
    "${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR}.${TQM540_VERSION_RELEASE}.${TQM540_VERSION_BUILD}")
message(STATUS "TQM540 version ${TQM540_VERSION_FULL}")
