# The tree that each cross build makes beside the POSIX build, sourced by
# the Windows and DOS stages: the sizes around a sector and a block, an
# empty file and directory, a chain of directories, and dates at DOS's
# edges. Each stage adds its own entries in its own function before the
# dates are set, so that a directory's date is the one given here.
#   make_same_tree DIR [ADD]   ADD: a function called with DIR first
make_same_tree() {
  local dir=$1 add=${2:-}
  mkdir -p "$dir/DOCS/DEEP/DEEPER" "$dir/EMPTY"
  printf 'one\n' >"$dir/ONE.TXT"
  : >"$dir/ZERO.DAT"
  head -c 2048 /dev/urandom >"$dir/SECTOR.BIN"
  head -c 70001 /dev/urandom >"$dir/DOCS/BIG.BIN"
  printf 'x' >"$dir/DOCS/DEEP/DEEPER/X"
  [[ -z $add ]] || "$add" "$dir"
  find "$dir" -exec touch -d '2001-02-03 04:05:06' {} +
  touch -d '1999-12-31 23:59:59' "$dir/ONE.TXT"
  touch -d '2030-07-14 12:34:56' "$dir/DOCS/DEEP"
}
