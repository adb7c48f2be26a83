# bash completion for peldo-render: its verbs, each verb's options, the scenes for WHEN and the
# file each capture writes.
_peldo_render() {
  local cur prev words cword
  _init_completion || return

  if ((cword == 1)); then
    mapfile -t COMPREPLY < <(compgen -W 'trace run screenshot frames video help --help -h
      --version' -- "$cur")
    return
  fi
  local verb=${words[1]}
  case $prev in
    --at | --from | --to)
      # A scene, and after it a colon and the pass.
      mapfile -t COMPREPLY < <(compgen -W 'title rain line plasma floor greetings' -- "$cur")
      return
      ;;
    --kind)
      mapfile -t COMPREPLY < <(compgen -W 'raw scaled' -- "$cur")
      return
      ;;
    --format)
      mapfile -t COMPREPLY < <(compgen -W 'mp4 mkv gif' -- "$cur")
      return
      ;;
    --quality)
      mapfile -t COMPREPLY < <(compgen -W 'standard high lossless' -- "$cur")
      return
      ;;
    --speed)
      mapfile -t COMPREPLY < <(compgen -W 'max' -- "$cur")
      return
      ;;
    --stdin | --stdout)
      _filedir
      return
      ;;
    --key | --sleep-key | --size | --fps)
      return
      ;;
  esac

  local options
  case $verb in
    trace | run) options= ;;
    screenshot) options='--at --kind --size' ;;
    frames) options='--from --to' ;;
    video) options='--from --to --size --fps --format --quality' ;;
    *) return ;;
  esac
  if [[ $cur == -* ]]; then
    mapfile -t COMPREPLY < <(compgen -W "$options --speed --key --sleep-key --stdin --stdout
      --no-display --force --help" -- "$cur")
    return
  fi
  case $verb in
    screenshot) _filedir png ;;
    frames) _filedir -d ;;
    video) _filedir 'mp4|mkv|gif' ;;
  esac
}
complete -F _peldo_render peldo-render
