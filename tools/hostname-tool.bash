# bash completion for hostname-tool: its commands and each command's
# options, as the tool's own help lists them.

# The first words of the lines under "Commands:".
_hostname_tool_commands() {
    local line in_commands=""
    while IFS= read -r line; do
        if [[ $line == "Commands:" ]]; then
            in_commands=1
        elif [[ -z $line ]]; then
            in_commands=""
        elif [[ -n $in_commands ]]; then
            read -r line _ <<<"$line"
            printf '%s\n' "$line"
        fi
    done
}

# The long options the help lines begin with.
_hostname_tool_options() {
    local line word
    while IFS= read -r line; do
        for word in $line; do
            word=${word%,}
            [[ $word == --* ]] && printf '%s\n' "$word"
            [[ $word == -* ]] || break
        done
    done
}

_hostname_tool() {
    local cur=${COMP_WORDS[COMP_CWORD]} tool=${COMP_WORDS[0]} command="" i
    for ((i = 1; i < COMP_CWORD; i++)); do
        if [[ ${COMP_WORDS[i]} != -* ]]; then
            command=${COMP_WORDS[i]}
            break
        fi
    done
    local words=""
    if [[ -z $command && $cur == -* ]]; then
        words=$("$tool" --help 2>/dev/null | sed -n '/^Options/,/^$/p' | _hostname_tool_options)
    elif [[ -z $command || $command == help ]]; then
        words=$("$tool" --help 2>/dev/null | _hostname_tool_commands)
    elif [[ $cur == -* ]]; then
        words=$("$tool" help "$command" 2>/dev/null | sed -n '/^Options/,$p' | _hostname_tool_options)
    fi
    mapfile -t COMPREPLY < <(compgen -W "$words" -- "$cur")
}
complete -F _hostname_tool hostname-tool
