# The tools' sources once more, each `main` renamed (formout_main, ...), in
# a library, so that a test or a fuzz target can run a tool many times in
# its own process, on the in-memory file system. The renaming is a source
# property of the calling directory only: the programs keep their `main`.
function(add_tools_in_process target)
  set(tool_mains
    shp_unpacker/FORMOUT.cpp formout_main
    shp_repacker/FORMSIN.cpp formsin_main
    text_unpacker/WORDOUT.cpp wordout_main
    text_repacker/WORDSIN.cpp wordsin_main
    index_checker/PFPCHECK.cpp pfpcheck_main
    installer/PFPINST.cpp pfpinst_main)
  set(sources)
  while(tool_mains)
    list(POP_FRONT tool_mains source entry)
    set_source_files_properties(${PROJECT_SOURCE_DIR}/${source} PROPERTIES COMPILE_DEFINITIONS main=${entry})
    list(APPEND sources ${PROJECT_SOURCE_DIR}/${source})
  endwhile()
  add_library(${target} STATIC ${sources})
  target_link_libraries(${target} PUBLIC common)
endfunction()
