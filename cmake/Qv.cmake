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
  endforeach()
endfunction()

# Links every object of the static library `lib` into whatever links it, so that
# units referenced only through their static registrations (constant symbols
# looked up by name) are not dropped by the linker.
function(qv_keep_whole_archive lib)
  target_link_options(${lib} INTERFACE
    "LINKER:--whole-archive" "$<TARGET_FILE:${lib}>" "LINKER:--no-whole-archive")
endfunction()
