# Sourced by the Windows test scripts: their checks, counted in failures, and how they end.
failures=0

# Wine takes Windows paths; its Z: drive is the Linux root.
windowsPath() { printf 'Z:%s' "${1//\//\\}"; }

expect() { # what, expected text, actual text
  if [[ "$3" != *"$2"* ]]; then
    printf 'FAILED %s: expected to find\n%s\nin\n%s\n' "$1" "$2" "$3" >&2
    failures=$((failures + 1))
  fi
}

expectEqual() { # what, expected, actual
  if [[ "$3" != "$2" ]]; then
    printf 'FAILED %s: expected\n%s\ngot\n%s\n' "$1" "$2" "$3" >&2
    failures=$((failures + 1))
  fi
}

finish() {
  [ "$failures" -eq 0 ] && echo "all cases passed"
  exit $((failures > 0))
}
