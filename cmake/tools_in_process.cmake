# The programs' sources once more, without their `main`, in a library, so
# that a test or a fuzz target can run a program's entry point (formout_main,
# ...) many times in its own process, on the in-memory file system.
function(add_tools_in_process target)
  set(sources)
  set(program_list ${TIDEWAR_PROGRAMS})
  while(program_list)
    list(POP_FRONT program_list tool folder)
    list(APPEND sources ${PROJECT_SOURCE_DIR}/${folder}/${tool}.cpp)
  endwhile()
  add_library(${target} STATIC ${sources})
  target_compile_definitions(${target} PRIVATE TOOLS_IN_PROCESS)
  target_link_libraries(${target} PUBLIC common memory_fs)
endfunction()
