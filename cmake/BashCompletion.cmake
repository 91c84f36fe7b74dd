# Each tool writes its own bash completion script (tool --completion bash), so the script
# always matches its command definitions. The scripts land in build/<preset>/completions/,
# one file per tool named after it, and the global property TK_BASH_COMPLETIONS lists them
# for installing.
function(tk_bash_completion target)
  if(CMAKE_CROSSCOMPILING)
    return()  # the tool cannot run here to write it
  endif()
  set(out "${CMAKE_BINARY_DIR}/completions/${target}")
  add_custom_command(OUTPUT "${out}"
    COMMAND "${CMAKE_COMMAND}" -E make_directory "${CMAKE_BINARY_DIR}/completions"
    COMMAND sh -c "\"$0\" --completion bash >\"$1.new\" && mv \"$1.new\" \"$1\""
            "$<TARGET_FILE:${target}>" "${out}"
    DEPENDS ${target}
    COMMENT "Writing the bash completion of ${target}"
    VERBATIM)
  add_custom_target(${target}-completion ALL DEPENDS "${out}")
  set_property(GLOBAL APPEND PROPERTY TK_BASH_COMPLETIONS "${out}")
endfunction()
