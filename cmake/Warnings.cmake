# Every target of the project compiles with warnings as errors. An empty
# printf format is allowed: CloudTerminate("") means "no message".
function(qorvan_set_warnings target)
    target_compile_options(${target} PRIVATE -Wall -Wextra -Werror -Wno-format-zero-length)
endfunction()
