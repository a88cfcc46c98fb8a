# Project-wide helpers.

# Kernel sources (.cu) are CUDA C++. In the default build g++ compiles them as
# C++ against the host runtime under platform/cuda; with QV_NVCC they go to nvcc.
function(qv_gpu_sources)
  if(NOT QV_NVCC)
    set_source_files_properties(${ARGN} PROPERTIES LANGUAGE CXX)
  endif()
endfunction()

# Adds every qv*.cpp program source of the current directory as an executable
# linked with the given libraries.
function(qv_programs)
  file(GLOB progs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/qv*.cpp)
  foreach(src ${progs})
    get_filename_component(name ${src} NAME_WE)
    add_executable(${name} ${src})
    target_link_libraries(${name} PRIVATE ${ARGN})
    qv_link_whole_archives(${name})
  endforeach()
endfunction()

# A MATLAB plug-in: a loadable module <name>.mexa64 in ${CMAKE_BINARY_DIR}/mex
# that exports only mexFunction, resolves the MEX/MX functions against the host
# library and links its own copy of the given static libraries.
#   qv_mex_plugin(<name> SOURCES src... [LIBS lib...])
# The plug-ins declared under matlab_src are the system's own: they join the
# global list QV_PLUGINS, from which the tests find each by name and build and
# test each in GNU Octave as well (tests/matlab_src).
function(qv_mex_plugin name)
  cmake_parse_arguments(PLUGIN "" "" "SOURCES;LIBS" ${ARGN})
  set(exports ${PROJECT_SOURCE_DIR}/platform/mex/plugin.map)
  add_library(${name} MODULE ${PLUGIN_SOURCES})
  target_link_libraries(${name} PRIVATE ${PLUGIN_LIBS} qvmexhost)
  qv_link_whole_archives(${name})
  target_link_options(${name} PRIVATE "LINKER:--version-script=${exports}")
  set_target_properties(${name} PROPERTIES PREFIX "" SUFFIX ".mexa64"
                        LINK_DEPENDS ${exports})
  string(FIND "${CMAKE_CURRENT_SOURCE_DIR}/" "${PROJECT_SOURCE_DIR}/matlab_src/" at)
  if(at EQUAL 0)
    set_property(GLOBAL APPEND PROPERTY QV_PLUGINS ${name})
  endif()
endfunction()

# Marks the static library `lib` to be linked whole (every object of it) into
# each program and plug-in that needs it, so that units referenced only through
# their static registrations (constant symbols looked up by name) are not
# dropped by the linker. No such library may hold a `main`.
function(qv_keep_whole_archive lib)
  set_property(GLOBAL APPEND PROPERTY QV_WHOLE_ARCHIVES ${lib})
endfunction()

# Links every library marked by qv_keep_whole_archive whole into `target`, in
# one --whole-archive group with all of them (repeated --whole-archive options
# would be collapsed into one). Deferred to the end of the configuration, when
# every library has been marked.
function(qv_link_whole_archives target)
  # A deferred call expands its arguments when it runs: pass the name literally.
  cmake_language(EVAL CODE
    "cmake_language(DEFER DIRECTORY [[${PROJECT_SOURCE_DIR}]] CALL qv_apply_whole_archives [[${target}]])")
endfunction()

function(qv_apply_whole_archives target)
  get_property(libs GLOBAL PROPERTY QV_WHOLE_ARCHIVES)
  foreach(lib ${libs})
    set_property(TARGET ${target} PROPERTY LINK_LIBRARY_OVERRIDE_${lib} WHOLE_ARCHIVE)
  endforeach()
endfunction()

# Adds every child directory of the current one that has a CMakeLists.txt.
function(qv_add_child_directories)
  file(GLOB children LIST_DIRECTORIES true ${CMAKE_CURRENT_SOURCE_DIR}/*)
  foreach(child ${children})
    if(EXISTS ${child}/CMakeLists.txt)
      add_subdirectory(${child})
    endif()
  endforeach()
endfunction()
