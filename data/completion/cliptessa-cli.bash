# bash completion for cliptessa-cli

# The working folder the command would use: -C/--workdir on the line, else
# $CLIPTESSA_HOME, else ${XDG_DATA_HOME:-~/.local/share}/cliptessa.
_cliptessa_cli_home()
{
    local i dir=
    for ((i = 1; i < ${#COMP_WORDS[@]} - 1; i++)); do
        case ${COMP_WORDS[i]} in
            -C|--workdir) dir=${COMP_WORDS[i + 1]} ;;
            --workdir=*) dir=${COMP_WORDS[i]#--workdir=} ;;
        esac
    done
    if [[ -n $dir ]]; then
        [[ $dir == "~"* ]] && dir=$HOME${dir#"~"}
        printf '%s\n' "$dir"
    elif [[ -n $CLIPTESSA_HOME ]]; then
        printf '%s\n' "$CLIPTESSA_HOME"
    elif [[ $XDG_DATA_HOME == /* ]]; then
        printf '%s\n' "$XDG_DATA_HOME/cliptessa"
    else
        printf '%s\n' "$HOME/.local/share/cliptessa"
    fi
}

_cliptessa_cli()
{
    local cur prev words cword
    _init_completion || return

    local commands="folders drafts pack import subtitles voice relink verify help"
    local global="-C --workdir --on-conflict -h --help --version"

    case $prev in
        -C|--workdir|-o|--output|--media|--search)
            _filedir -d
            return ;;
        --on-conflict)
            COMPREPLY=($(compgen -W "ask replace skip abort" -- "$cur"))
            return ;;
        --srt-text)
            COMPREPLY=($(compgen -W "markup plain" -- "$cur"))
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
        subtitles) opts="-o --output --srt --srt-text --lrc --fonts" ;;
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
            # Draft names: the shortcuts in draft-preview, read as they are
            # (completing never rebuilds or creates anything); and folders.
            local names=() f
            for f in "$(_cliptessa_cli_home)"/draft-preview/*.lnk; do
                [[ -f $f ]] || continue
                f=${f##*/}
                names+=("${f%.lnk}")
            done
            local IFS=$'\n'
            COMPREPLY=($(compgen -W "${names[*]}" -- "$cur"))
            _filedir -d ;;
        import|folders) _filedir -d ;;
        verify) _filedir ;;  # package folders and .zip packages
    esac
} &&
    complete -F _cliptessa_cli cliptessa-cli
