#!/usr/bin/env bash
# Runs one of the programs the way help2man asks it (PROGRAM --help or
# PROGRAM --version) and reshapes its command-line parser's output into the
# layout help2man reads:
#   --version  only the first line, "NAME VERSION": the library versions that
#              follow it describe the build machine, not the program;
#   --help     the help screen with "-h, --help" spelt with a blank after the
#              comma, an option that fills its column parted from its
#              description by two blanks instead of one, and, for a program
#              with subcommands, a usage line and a section per subcommand.
set -euo pipefail
program="$1"
option="$2"

# The parser puts the description at column 31; an option text of 27
# characters leaves only one blank before it, which help2man reads as part
# of the option.
reshape() {
  sed -E -e 's/^(  [^ ].{25}[^ ]) ([^ ])/\1  \2/' \
         -e 's/^(  -[[:alnum:]]),--/\1, --/'
}

case "$option" in
  --version)
    "$program" --version | head -n 1
    ;;
  --help)
    help="$("$program" --help)"
    mapfile -t subcommands < <(printf '%s\n' "$help" |
      sed -n '/^Subcommands:$/,/^$/s/^  \([a-z][a-z0-9-]*\) .*/\1/p')
    if [ ${#subcommands[@]} -eq 0 ]; then
      printf '%s\n' "$help" | reshape
      exit 0
    fi
    # The usage line of every subcommand goes to the synopsis ("or:" lines).
    printf '%s\n' "$help" | sed -n '1,/^Usage:/p'
    for sub in "${subcommands[@]}"; do
      "$program" "$sub" --help | sed -n 's/^Usage: /  or:  /p'
    done
    printf '%s\n' "$help" | sed '1,/^Usage:/d' | sed 's/^Subcommands:$/Commands:/' | reshape
    for sub in "${subcommands[@]}"; do
      sub_help="$("$program" "$sub" --help)"
      # A heading, the subcommand's own description, then its operands and
      # options without the parser's headings and the --help every one has.
      printf '\n%s:\n  %s.\n\n' "$(printf '%s\n' "$sub_help" | sed -n 's/^Usage: \(.*\)$/\1/p')" \
        "$(printf '%s\n' "$sub_help" | head -n 1)"
      printf '%s\n' "$sub_help" | sed '1,/^Usage:/d' |
        sed -e '/^Positionals:$/d' -e '/^Options:$/d' -e '/^  -h,--help /d' -e '/^$/d' | reshape
    done
    ;;
  *)
    echo "usage: $0 PROGRAM --help|--version" >&2
    exit 2
    ;;
esac
