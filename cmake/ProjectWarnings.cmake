# Every first-party target calls this, so the whole tree shares one warning policy.
function(tk_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic)
  if(TK_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()
