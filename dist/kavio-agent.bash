# bash completion for kavio-agent: the command words and options, then for the JSON argument a
# start naming one of the running applications (the programs of this user that have a display).

_kavio_agent_apps() {
  local f comm
  # One grep over the environments readable to this user (its own processes); what runs without
  # a display is left out.
  grep -lsz -E '^(DISPLAY|WAYLAND_DISPLAY)=' /proc/[0-9]*/environ 2>/dev/null |
    while IFS= read -r f; do
      read -r comm 2>/dev/null <"${f%/environ}/comm" && printf '%s\n' "$comm"
    done | sort -u
}

_kavio_agent() {
  local cur=${COMP_WORDS[COMP_CWORD]}
  local words="status ui_inspect ui_find ui_act windows app_screenshot bg_click bg_type bg_keys doctor mcp --help --version"
  if [ "$COMP_CWORD" -eq 1 ]; then
    mapfile -t COMPREPLY < <(compgen -W "$words" -- "$cur")
    return
  fi
  if [ "$COMP_CWORD" -eq 2 ]; then
    case ${COMP_WORDS[1]} in
      status | doctor | mcp | --help | -h | help | --version) return ;;
    esac
    local app
    COMPREPLY=()
    while IFS= read -r app; do
      local candidate="'{\"app\":\"$app\""
      [[ $candidate == "$cur"* ]] && COMPREPLY+=("$candidate")
    done < <(_kavio_agent_apps)
    compopt -o nospace 2>/dev/null
  fi
}

complete -F _kavio_agent kavio-agent
