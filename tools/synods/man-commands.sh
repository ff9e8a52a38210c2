#!/bin/sh
# The help of every command and subcommand of synods, as a help2man include: a COMMANDS
# section with a part per command, so that the man page holds each one with its options.
# Usage: man-commands.sh PATH-OF-SYNODS > synods-commands.h2m
set -eu
tool="$1"

# The subcommands a help text lists, one per line.
subcommands() {
    sed -n '/^Subcommands:$/,/^$/s/^  \([a-z][a-z-]*\) .*/\1/p'
}

# A help text as roff, shown as it is (backslashes and leading dots escaped).
as_roff() {
    printf '.nf\n'
    sed -e 's/\\/\\e/g' -e "s/^\\([.']\\)/\\\\\\&\\1/" -e 's/-/\\-/g'
    printf '.fi\n'
}

part() {
    printf '.SS "synods %s"\n' "$*"
    "$tool" help "$@" | as_roff
}

printf '[COMMANDS]\n'
printf 'Each command with its own options; the global options above come before or after it.\n'
for command in $("$tool" help | subcommands); do
    part "$command"
    for inner in $("$tool" help "$command" | subcommands); do
        part "$command" "$inner"
    done
done
