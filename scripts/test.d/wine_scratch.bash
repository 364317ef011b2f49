# Sourced by the stages that run Windows programs: a scratch directory
# holding a Wine prefix of its own, removed with its Wine server on exit,
# and Wine's first start (which makes the prefix) begun in the background;
# wait on $boot before the first program runs.
scratch=$(mktemp -d)
export WINEPREFIX=$scratch/prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" TZ=UTC
cleanup() {
  wineserver -k 2>/dev/null || true
  rm -rf "$scratch"
}
trap cleanup EXIT
wineboot -i >/dev/null 2>&1 &
boot=$!
