# cmake -DHELP2MAN=help2man -DPROGRAM=path -DNAME="what it is" -DSEE_ALSO=other
#       [-DCOMMANDS=ON] -DOUTPUT=program.1.gz -P ManPage.cmake
#
# Writes a program's manual page from its own --help and --version, so the page
# says what the program says. With COMMANDS, each command listed under
# "Commands:" in --help gets a section with what "PROGRAM COMMAND --help" says.

get_filename_component(program_name ${PROGRAM} NAME)
set(include ${OUTPUT}.h2m)
string(REGEX REPLACE "\\.gz$" "" page "${OUTPUT}")

# Text as roff shows it unfilled: backslashes and hyphens escaped, and no line
# taken for a request.
function(as_roff text out)
    string(REPLACE "\\" "\\e" text "${text}")
    string(REPLACE "-" "\\-" text "${text}")
    string(REGEX REPLACE "(^|\n)([.'])" "\\1\\\\&\\2" text "${text}")
    set(${out} "${text}" PARENT_SCOPE)
endfunction()

set(extra "")
if(COMMANDS)
    execute_process(COMMAND ${PROGRAM} --help OUTPUT_VARIABLE help RESULT_VARIABLE status)
    if(NOT status EQUAL 0)
        message(FATAL_ERROR "${program_name} --help failed (${status})")
    endif()
    string(REGEX MATCH "\nCommands:\n([^\n]+\n)+" listing "${help}")
    string(REGEX MATCHALL "\n  [a-z][a-z0-9-]*  " names "${listing}")
    if(NOT names)
        message(FATAL_ERROR "${program_name} --help lists no commands under 'Commands:'")
    endif()
    string(APPEND extra "[COMMANDS IN DETAIL]\n")
    foreach(name IN LISTS names)
        string(STRIP "${name}" name)
        execute_process(COMMAND ${PROGRAM} ${name} --help OUTPUT_VARIABLE text
                        RESULT_VARIABLE status)
        if(NOT status EQUAL 0)
            message(FATAL_ERROR "${program_name} ${name} --help failed (${status})")
        endif()
        as_roff("${text}" text)
        as_roff("${program_name} ${name}" heading)
        string(APPEND extra ".SS \"${heading}\"\n.nf\n${text}.fi\n")
    endforeach()
endif()
as_roff("${SEE_ALSO}" other)
string(APPEND extra "[SEE ALSO]\n.BR ${other} (1)\n")
file(WRITE ${include} "${extra}")

execute_process(
    COMMAND ${HELP2MAN} --no-info --no-discard-stderr --section=1 "--name=${NAME}"
            --include=${include} --output=${page} ${PROGRAM}
    RESULT_VARIABLE status)
if(NOT status EQUAL 0)
    message(FATAL_ERROR "help2man failed on ${program_name} (${status})")
endif()
execute_process(COMMAND gzip -9 -n -c ${page} OUTPUT_FILE ${OUTPUT} RESULT_VARIABLE status)
if(NOT status EQUAL 0)
    file(REMOVE ${OUTPUT})
    message(FATAL_ERROR "gzip failed on ${page} (${status})")
endif()
file(REMOVE ${include})
