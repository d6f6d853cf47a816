# Every program's main returns through GuardedMain, so that no exception leaves a main
# (an abort with status 134 where the man pages promise 1). Run as
#   cmake -DSOURCE_DIR=... -P guarded_mains.cmake
file(GLOB_RECURSE sources RELATIVE ${SOURCE_DIR} ${SOURCE_DIR}/*.cpp)
set(checked 0)
foreach(source IN LISTS sources)
    # Build folders (the presets' and debhelper's obj-*) hold CMake's own probes.
    if(source MATCHES "^(build|obj-[^/]*|debian|tests|fuzz)/" OR source MATCHES "/CMakeFiles/")
        continue()
    endif()
    file(READ ${SOURCE_DIR}/${source} text)
    string(REGEX MATCH "\nint main\\([^)]*\\) {\n[^\n]*\n}" main "${text}")
    if(text MATCHES "\nint main\\(" AND NOT main MATCHES "return korvel::GuardedMain\\(")
        message(SEND_ERROR "${source}: main does not return through GuardedMain")
    endif()
    if(main)
        math(EXPR checked "${checked} + 1")
    endif()
endforeach()
if(checked EQUAL 0)
    message(FATAL_ERROR "no main found under ${SOURCE_DIR}")
endif()
message(STATUS "${checked} mains return through GuardedMain")
