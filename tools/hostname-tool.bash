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

# Whether the word being completed is set-conf's FLAG after --default (or an
# abbreviation of it): the command at $1, no operand between.
_hostname_tool_wants_flag() {
    local i word default=""
    [[ ${COMP_WORDS[$1]} == set-conf ]] || return 1
    for ((i = $1 + 1; i < COMP_CWORD; i++)); do
        word=${COMP_WORDS[i]}
        if [[ ${#word} -gt 2 && --default == "$word"* ]]; then
            default=1
        elif [[ $word != -* ]]; then
            return 1
        fi
    done
    [[ -n $default ]]
}

_hostname_tool() {
    local cur=${COMP_WORDS[COMP_CWORD]} tool=${COMP_WORDS[0]} command="" at i
    for ((i = 1; i < COMP_CWORD; i++)); do
        if [[ ${COMP_WORDS[i]} != -* ]]; then
            command=${COMP_WORDS[i]}
            at=$i
            break
        fi
    done
    local words=""
    if [[ -n $command && $cur != -* ]] && _hostname_tool_wants_flag "$at"; then
        # The flag to record: 1 (the default, also at the next start) or 0.
        words="0 1"
    elif [[ -z $command && $cur == -* ]]; then
        words=$("$tool" --help 2>/dev/null | sed -n '/^Options/,/^$/p' | _hostname_tool_options)
    elif [[ -z $command || $command == help ]]; then
        words=$("$tool" --help 2>/dev/null | _hostname_tool_commands)
    elif [[ $cur == -* ]]; then
        words=$("$tool" help "$command" 2>/dev/null | sed -n '/^Options/,$p' | _hostname_tool_options)
    fi
    mapfile -t COMPREPLY < <(compgen -W "$words" -- "$cur")
}
complete -F _hostname_tool hostname-tool
