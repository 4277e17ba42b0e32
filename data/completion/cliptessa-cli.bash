# bash completion for cliptessa-cli
_cliptessa_cli()
{
    local cur prev words cword
    _init_completion || return

    local commands="folders drafts pack import subtitles voice relink help"
    local global="-C --workdir --on-conflict -h --help --version"

    case $prev in
        -C|--workdir|-o|--output|--media|--search)
            _filedir -d
            return ;;
        --on-conflict)
            COMPREPLY=($(compgen -W "ask replace skip abort" -- "$cur"))
            return ;;
    esac

    local i cmd=
    for ((i = 1; i < cword; i++)); do
        case ${words[i]} in
            -C|--workdir|--on-conflict) ((i++)) ;;
            -*) ;;
            *) cmd=${words[i]}; break ;;
        esac
    done

    if [[ -z $cmd ]]; then
        if [[ $cur == -* ]]; then
            COMPREPLY=($(compgen -W "$global" -- "$cur"))
        else
            COMPREPLY=($(compgen -W "$commands" -- "$cur"))
        fi
        return
    fi

    local opts=
    case $cmd in
        folders) opts="--search" ;;
        pack) opts="-o --output --index-only --zip" ;;
        import) opts="--media --index-only" ;;
        subtitles) opts="-o --output --srt --lrc --fonts" ;;
        voice) opts="-o --output" ;;
        relink) opts="--search --dry-run" ;;
        help)
            COMPREPLY=($(compgen -W "$commands" -- "$cur"))
            return ;;
    esac
    if [[ $cur == -* ]]; then
        COMPREPLY=($(compgen -W "$opts --help" -- "$cur"))
        return
    fi
    case $cmd in
        pack|subtitles|voice|relink)
            # Draft names from the configured Draft roots, and folders.
            # Only when settings exist: completion never creates them.
            local names= home=${CLIPTESSA_HOME:-${XDG_DATA_HOME:-$HOME/.local/share}/cliptessa}
            [[ -f $home/config.ini ]] && names=$(cliptessa-cli drafts 2>/dev/null | cut -f1)
            local IFS=$'\n'
            COMPREPLY=($(compgen -W "$names" -- "$cur"))
            _filedir -d ;;
        import|folders) _filedir -d ;;
    esac
} &&
    complete -F _cliptessa_cli cliptessa-cli
