# Bash completion for rarevad, rarevad-check and rarevad-dictd, installed
# under each program's name so that bash-completion loads it for any of them.

# The dictionary: any file but an index, which belongs beside it.
_rarevad_dictionaries() {
    _filedir
    local -a kept=()
    local name
    for name in "${COMPREPLY[@]}"; do
        [[ $name == *.kvin ]] || kept+=("$name")
    done
    COMPREPLY=("${kept[@]}")
}

_rarevad() {
    local cur prev words cword
    _init_completion || return
    # Only the first argument is read (the dictionary, or an option alone);
    # --grow takes the dictionary after it.
    if ((cword == 1)); then
        if [[ $cur == -* ]]; then
            mapfile -t COMPREPLY < <(compgen -W '-h --help --version --grow' -- "$cur")
        else
            _rarevad_dictionaries
        fi
    elif ((cword == 2)) && [[ ${words[1]} == --grow ]]; then
        _rarevad_dictionaries
    fi
}

_rarevad_check() {
    local cur prev words cword
    _init_completion || return
    # The word to look up, and the number of lines.
    [[ $prev == -f || $prev == -n ]] && return
    local word
    for word in "${words[@]:1:cword-1}"; do
        [[ $word == -h || $word == --help || $word == --version ]] && return
        if [[ $word == -- ]]; then
            _rarevad_dictionaries
            return
        fi
    done
    if [[ $cur == -* ]]; then
        mapfile -t COMPREPLY < <(compgen -W '-l -e -f -n -r -h --help --version --' -- "$cur")
    else
        _rarevad_dictionaries
    fi
}

_rarevad_dictd() {
    local cur prev words cword split
    _init_completion -s || return
    # The dictionary to write: any file.
    if [[ $prev == -o || $prev == --output ]]; then
        _filedir
        return
    fi
    if [[ $cur == -* ]]; then
        mapfile -t COMPREPLY < <(compgen -W '-o --output= -h --help --version --' -- "$cur")
        [[ ${COMPREPLY-} == *= ]] && compopt -o nospace
    else
        # The database by its text file or its index.
        _filedir '@(dict.dz|dict|index)'
    fi
}

complete -F _rarevad rarevad
complete -F _rarevad_check rarevad-check
complete -F _rarevad_dictd rarevad-dictd
