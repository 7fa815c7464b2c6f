# bash completion for vorn-xy-render: options, parameter IDs, their named
# values and preset names, all read from the program itself (--help and
# --list-presets), so that completion knows what this build knows.

_vorn_xy_render_help() {
    "${COMP_WORDS[0]}" --help 2>/dev/null
}

# The parameter table of --help: "ID  RANGE [or NAME, NAME...]  (Display name)".
_vorn_xy_render_parameters() {
    _vorn_xy_render_help | sed -n '/^parameters/,/^$/ { /^ /p }'
}

_vorn_xy_render() {
    local cur prev
    cur="${COMP_WORDS[COMP_CWORD]}"
    prev="${COMP_WORDS[COMP_CWORD-1]}"

    case "$prev" in
        --preset)
            local IFS=$'\n' names
            names="$("${COMP_WORDS[0]}" --list-presets 2>/dev/null | sed -E 's/^ *[0-9]+ +//; s/ +\(.*\)$//')"
            mapfile -t COMPREPLY < <(compgen -W "$names" -- "${cur#\"}" | sed 's/.*/"&"/')
            return
            ;;
        --set)
            local id
            if [[ "$cur" == *=* ]]; then
                id="${cur%%=*}"
                local values
                values="$(_vorn_xy_render_parameters | awk -v id="$id" '$1 == id' |
                    sed -nE 's/.* or (.*)  \(.*/\1/p' | sed 's/, /\n/g')"
                local IFS=$'\n'
                # Named values may hold spaces ("Tape Warp"): offered escaped.
                mapfile -t COMPREPLY < <(compgen -W "$values" -- "${cur#*=}" |
                    while IFS= read -r v; do printf '%s=%q\n' "$id" "$v"; done)
            else
                mapfile -t COMPREPLY < <(compgen -S = -W "$(_vorn_xy_render_parameters | awk '{ print $1 }')" -- "$cur")
                compopt -o nospace 2>/dev/null
            fi
            return
            ;;
        --at|--ramp)
            # T:ID=VALUE or T1:T2:ID=A:B: the ID after the last colon typed so far.
            if [[ "$cur" == *:* && "$cur" != *=* ]]; then
                local times="${cur%:*}:"
                mapfile -t COMPREPLY < <(compgen -P "$times" -S = -W "$(_vorn_xy_render_parameters | awk '{ print $1 }')" -- "${cur##*:}")
                compopt -o nospace 2>/dev/null
            fi
            return
            ;;
        --format)
            mapfile -t COMPREPLY < <(compgen -W "wav aiff flac ogg opus mp3 rf64 f32 s32 s24 s16" -- "$cur")
            return
            ;;
        --state|--midi)
            mapfile -t COMPREPLY < <(compgen -f -- "$cur")
            compopt -o filenames 2>/dev/null
            return
            ;;
        -o|--output-dir)
            mapfile -t COMPREPLY < <(compgen -d -- "$cur")
            compopt -o filenames 2>/dev/null
            return
            ;;
        --hold|--pad|--block|--tail|--tempo|-j|--jobs)
            return
            ;;
    esac

    if [[ "$cur" == -* ]]; then
        local options
        options="$(_vorn_xy_render_help | sed -n '/^options:/,/^$/p' | grep -oE '(^|[ ,])--?[a-z][a-z-]*' | tr -d ' ,' | sort -u)"
        mapfile -t COMPREPLY < <(compgen -W "$options" -- "$cur")
        return
    fi
    mapfile -t COMPREPLY < <(compgen -f -- "$cur")
    compopt -o filenames 2>/dev/null
}
complete -F _vorn_xy_render vorn-xy-render
