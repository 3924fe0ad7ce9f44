# Sourced by the demo scripts. Runs the tool ($tool) with its output in a pipe,
# so it prints its banner and exact texts, and ends its result line, which the
# tool leaves without a newline.
run() {
  echo "\$ $tool $*"
  local out status=0
  out=$("$tool" "$@") || status=$?
  printf '%s\n' "$out"
  echo "(exit status $status)"
  echo
  return $status
}
