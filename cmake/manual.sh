#!/usr/bin/env bash
# Makes the manual pages from the programs' own help and the files they
# document, so that neither can drift from the other:
#
#   manual.sh tool ZQGROUPS INCLUDE VERSION OUT      zqgroups(1): help2man of the
#       top-level --help; COMMANDS from the --help of every command, walked
#       from the tool itself; COMMON OPTIONS from a change command's; the
#       sections of INCLUDE (help2man's [SECTION] format) around them
#   manual.sh server ZQADMIND INCLUDE VERSION OUT    zqadmind(8): help2man of
#       --help without its example (INCLUDE has the examples); CONFIGURATION
#       FILE, one key for each long option
#   manual.sh config EXAMPLE VERSION OUT             zqgroups.conf(5): from the
#       commented example file, its first comment as the description and the
#       comment above each "key = value" (or "#key = value") as the key's
#
# OUT is written uncompressed; help2man and awk are needed.
set -euo pipefail

# Roff text of plain text: backslashes and dashes escaped, a leading dot or
# quote guarded.
roff() {
  sed -e 's/\\/\\e/g' -e 's/-/\\-/g' -e "s/^\([.']\)/\\\\\&\1/"
}

# The subcommand names listed by a --help text, one a line.
subcommands() {
  awk '/^Subcommands:$/ { inside = 1; next } inside && /^$/ { exit } inside { print $1 }'
}

# The options and positionals of a --help text as "NAME<TAB>DESCRIPTION"
# lines (a description wrapped onto its own line joined back), --help and
# the options named in $1 (blank-separated) left out.
entries() {
  awk -v skip=" ${1:-} " '
    function positional(text,   parts, many) {
      many = text ~ / \.\.\.$/
      split(text, parts, " ")
      return parts[1] (many ? " ..." : "")
    }
    function flush() {
      if (name == "") return
      split(name, words, " ")
      key = words[1]; sub(/^-h,/, "", key)
      if (index(skip, " " key " ") == 0 && key != "--help") print name "\t" text
      name = ""; text = ""
    }
    /^(Options|Positionals):$/ { inside = 1; next }
    /^[A-Z][a-z]+:$/ { flush(); inside = 0; next }
    inside && /^$/ { flush(); inside = 0; next }
    !inside { next }
    /^                              / { sub(/^ +/, ""); text = $0; next }
    /^  [^ ]/ {
      flush()
      line = substr($0, 3)
      if (match(line, /  +[^ ]/)) {
        name = substr(line, 1, RSTART - 1); text = substr(line, RSTART + RLENGTH - 1)
      } else {
        name = line; sub(/ +$/, "", name); text = ""
      }
      sub(/ Excludes: .*$/, "", name)
      sub(/ REQUIRED$/, "", name)
      # A positional by its name alone ("USER ..." for several).
      if (name !~ /^-/) name = positional(name)
      next
    }
    END { flush() }'
}

# The footer of a --help text: what follows the last option block.
footer() {
  awk '/^(Options|Positionals|Subcommands):$/ { inside = 1; text = ""; next }
       inside && /^$/ { inside = 0; text = ""; after = 1; next }
       !inside && after { text = text $0 "\n" }
       END { printf "%s", text }'
}

# "NAME<TAB>DESCRIPTION" lines as roff tagged paragraphs.
tagged() {
  while IFS=$'\t' read -r name text; do
    printf '.TP\n\\fB%s\\fR\n%s\n' "$(roff <<< "$name")" "$(roff <<< "$text")"
  done
}

# Every command of the tool, depth first: its usage, what it does, its own
# options (the change options left out) and its example.
commands() {
  local tool=$1 common=$2 path=$3 help name
  help=$("$tool" $path --help)
  local children
  children=$(subcommands <<< "$help")
  if [ -n "$children" ]; then
    for name in $children; do commands "$tool" "$common" "${path:+$path }$name"; done
    return
  fi
  local usage
  usage=$(sed -n 's/^Usage: [^ ]* //p' <<< "$help" | sed 's/\[OPTIONS\] *//')
  printf '.SS "zqgroups %s"\n' "$(roff <<< "$usage")"
  head -n 1 <<< "$help" | roff
  if grep -q -- '--dry-run' <<< "$help"; then
    printf '.br\nA change: takes the common options of changes.\n'
  fi
  entries "$common" <<< "$help" | tagged
  local example
  example=$(footer <<< "$help")
  if [ -n "$example" ]; then
    printf '.PP\n.nf\n%s\n.fi\n' "$(roff <<< "$example")"
  fi
}

# A program that prints `help` as its --help and the version as its
# --version, for help2man.
stand_in() {
  local dir=$1 help=$2 version=$3
  printf '%s\n' "$help" > "$dir/help.txt"
  cat > "$dir/$4" <<STANDIN
#!/bin/sh
case "\$1" in
  --version) echo "$4 $version" ;;
  *) cat "$dir/help.txt" ;;
esac
STANDIN
  chmod +x "$dir/$4"
}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

case "${1:-}" in
  tool)
    tool=$2 include=$3 version=$4 out=$5
    common="--as --password-file --integrity-key-file --dry-run"
    {
      cat "$include"
      printf '[COMMON OPTIONS OF CHANGES]\n'
      printf 'Every change (add, remove, sync, create, delete, rename, set) takes these:\n'
      "$tool" member add --help | entries "" | awk -F '\t' -v keep=" $common " \
        '{ split($1, w, " ") } index(keep, " " w[1] " ")' | tagged
      printf '[COMMANDS]\n'
      commands "$tool" "$common" ""
    } > "$work/include"
    # The usage line names the program as it was run, the manual by its
    # name; the first line is the manual's NAME, the exit codes its EXIT
    # STATUS.
    stand_in "$work" "$("$tool" --help | sed -e 1d -e 's/^Usage: [^ ]*/Usage: zqgroups/' \
      -e '/^Exit codes:/,/^[0-9]/d')" "$version" zqgroups
    help2man --no-info --section=1 --version-string="$version" \
      --name="read the organisation's groups and workers, and change groups" \
      --include="$work/include" --output="$out" "$work/zqgroups"
    ;;
  server)
    server=$2 include=$3 version=$4 out=$5
    help=$("$server" --help | sed -e 1d -e 's/^Usage: [^ ]*/Usage: zqadmind/')
    {
      cat "$include"
      printf '[CONFIGURATION FILE]\n'
      printf 'Every option may stand in the file named by \\fB\\-\\-config\\fR as a line\n'
      printf '\\fIkey\\fR = \\fIvalue\\fR, the key the option'"'"'s name without its dashes; lines\n'
      printf 'starting with # are comments. The command line wins. The keys:\n'
      entries "--help --config --check --repair --check-config" <<< "$help" |
        sed -E -e 's/^--([^ \t]+) ([^\t]+)\t/\1 = \2\t/' -e 's/^--([^ \t]+)\t/\1 = on\t/' | tagged
    } > "$work/include"
    # The examples are the manual's own (EXAMPLES); the help's, set as text,
    # would read as options.
    stand_in "$work" "$(awk '/^Examples?:/ { skip = 1; next }
                              skip && /^ / { next } { skip = 0; print }' <<< "$help")" "$version" zqadmind
    help2man --no-info --section=8 --version-string="$version" \
      --name="the zqgroups administration server" \
      --include="$work/include" --output="$out" "$work/zqadmind"
    ;;
  config)
    example=$2 version=$3 out=$4
    {
      printf '.TH ZQGROUPS.CONF 5 "" "zqgroups %s" "File formats"\n' "$version"
      printf '.SH NAME\nzqgroups.conf \\- the site settings of every zqgroups program\n'
      printf '.SH SYNOPSIS\n/etc/zqgroups/zqgroups.conf\n'
      awk '
        function text(line) { sub(/^# ?/, "", line); return line }
        function esc(line) {
          gsub(/\\/, "\\e", line); gsub(/-/, "\\-", line)
          return line
        }
        # A comment line: indented lines (tables) as they are, the rest filled.
        function out(line) {
          if (line ~ /^  / && !kept) { print ".nf"; kept = 1 }
          if (line !~ /^  / && kept) { print ".fi"; kept = 0 }
          line = esc(line)
          if (line ~ /^[.'"'"']/) line = "\\&" line
          print line
        }
        function end() { if (kept) print ".fi"; kept = 0 }
        NR == 1 && /^#/ { print ".SH DESCRIPTION"; intro = 1 }
        intro && /^#/ { out(text($0)); next }
        intro && /^$/ { end(); intro = 0; print ".SH SETTINGS"; next }
        /^#? ?[a-z_]+ = / {
          line = $0; sub(/^# ?/, "", line)
          split(line, kv, " = ")
          print ".TP"; print "\\fB" esc(kv[1]) "\\fR = \\fI" esc(kv[2]) "\\fR"
          for (i = 1; i <= n; i++) out(comment[i])
          end(); n = 0; next
        }
        /^#/ { comment[++n] = text($0); next }
        /^$/ { n = 0 }
      ' "$example"
      printf '.SH FILES\n.TP\n/etc/zqgroups/zqgroups.conf\nthe settings\n'
      printf '.TP\n/usr/share/zqgroups/zqgroups.conf.example\nthis manual'"'"'s source, commented\n'
      printf '.SH ENVIRONMENT\n.TP\nZQGROUPS_CONFIG\nanother file to read instead\n'
      printf '.SH SEE ALSO\n\\fBzqgroups\\fR(1), \\fBzqadmind\\fR(8)\n'
    } > "$out"
    ;;
  *)
    echo "usage: manual.sh tool|server|config ..." >&2
    exit 2
    ;;
esac
