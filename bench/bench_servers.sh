# Sourced by the benchmark scripts that need the test servers; expects $root (the source tree).
# start_bench_servers NAME: a private test environment in /tmp/ostra-NAME-$UID, stopped when the script
#   exits (after the command in $bench_cleanup, if any); its settings are exported.
# write_seed_folder COUNT FOLDER: COUNT generated messages as a maildir folder in $seed, owned by the
#   mail user, ready for `doveadm import`.
start_bench_servers() {
  export OSTRA_TESTENV_DIR=/tmp/ostra-$1-$(id -u)
  trap 'eval "${bench_cleanup:-}"; "$root/scripts/testenv/stop.sh" >/dev/null 2>&1' EXIT
  "$root/scripts/testenv/start.sh" >/dev/null
  set -a
  # shellcheck disable=SC1091
  . "$OSTRA_TESTENV_DIR/env"
  set +a
  seed="$OSTRA_TESTENV_DIR/seed"
}

write_seed_folder() {
  rm -rf "$seed"
  python3 "$root/bench/imap_seed.py" "$seed" "$@"
  chown -R "$(stat -c %U:%G "$OSTRA_TESTENV_DIR/full/mail")" "$seed"
}
