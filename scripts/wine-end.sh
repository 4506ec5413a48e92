# Sourced: how a Wine program's end is read where the 32-bit build runs emulated.
# Wine's services kill a process that has not left a second after its end (ExitProcess has run, its
# exit code is set). An emulated program on a busy machine can take longer than that to leave (qemu
# takes its threads down one by one), and its run then ends with SIGKILL (137) although its work is done.
# Needs scripts/arch.sh sourced.

# Runs a Wine program (not a test program) to its end; a kill after the end counts as the end.
vt_wine_to_end() {
  local status=0
  "$VT_WINE" "$@" || status=$?
  if [ $status = 137 ] && [ "${VT_EMULATED:-0}" = 1 ]; then status=0; fi
  return $status
}

# The result of a test program's run (its exit status given, its GoogleTest XML report at REPORT): a kill
# after its end counts as a pass when the report is complete and counts no failure and no error.
# Usage: vt_test_result STATUS REPORT
vt_test_result() {
  local status=$1 report=$2 head
  if [ "$status" = 137 ] && [ "${VT_EMULATED:-0}" = 1 ] && [ -s "$report" ] && grep -q '</testsuites>' "$report"; then
    head=$(grep -m1 '<testsuites ' "$report")
    if [[ $head == *' failures="0"'* && $head == *' errors="0"'* ]]; then
      echo "wine-end: every test passed; the emulated process was killed by Wine's services as it left" \
           "(its end took over a second)"
      return 0
    fi
  fi
  return "$status"
}
