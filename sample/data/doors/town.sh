#!/bin/sh
# The town crier, the sample board's door.  It reads the caller's name and
# location from the drop file, asks where the caller calls from today and
# writes the answer into the drop file's user record; the board takes it
# back into the caller's record when the door ends.
#
#   town.sh LINE FIRSTNAME
#
# The menu line passes "*N *F*Z": the line number (which names the drop
# file), the first name, and the terminal in its own modes, so that the
# answer is typed and echoed as usual.

drop="$(dirname "$0")/../exitinfo$(printf %03d "$1")"
[ -f "$drop" ] || drop="$(dirname "$0")/../exitinfo"
if [ ! -f "$drop" ]; then
    echo "The crier cannot find the drop file."
    exit 1
fi

# A text field of the drop file: offset and width.
field() { dd if="$drop" bs=1 skip="$1" count="$2" 2>/dev/null | tr -d '\000'; }

name=$(field 308 36)
town=$(field 344 26)
echo "Hear ye, $2!  $name of ${town:-nowhere} is in the town square."
# The board keeps the location in the PC character set, 25 letters at most.
# A caller whose line speaks UTF-8 (the locale names it, as for the board)
# types UTF-8, turned into the PC letters here; any other line types the PC
# letters themselves.  What the board cannot keep (a letter the set lacks,
# a control key, too long a name) is refused with the bell and asked again,
# never cut away.
locale=${LC_ALL:-${LC_CTYPE:-$LANG}}
locale=${locale%%@*}
case "${locale##*.}" in
    [Uu][Tt][Ff]-8 | [Uu][Tt][Ff]8) utf8=yes ;;
    *) utf8=no ;;
esac
while :; do
    printf 'Where do you call from today (Enter keeps it)? '
    read -r answer || exit 0
    [ -n "$answer" ] || exit 0
    if [ "$utf8" = yes ]; then
        # The marker keeps a last blank from command substitution.
        pc=$(printf '%s' "$answer" | iconv -f UTF-8 -t CP437 2>/dev/null && echo .) || pc=
        pc=${pc%.}
    else
        pc=$answer
    fi
    if [ -z "$pc" ] || [ "$(printf '%s' "$pc" | LC_ALL=C tr -d '\000-\037\177')" != "$pc" ]; then
        printf '\007The crier cannot write that down: letters of the board only, please.\n'
    elif [ "$(printf '%s' "$pc" | wc -c)" -gt 25 ]; then
        printf '\007The crier can write 25 letters at most.\n'
    else
        break
    fi
done

# The location: 26 bytes at 308 + 36, ended by a NUL.
dd if=/dev/zero of="$drop" bs=1 seek=344 count=26 conv=notrunc 2>/dev/null
printf '%s' "$pc" | dd of="$drop" bs=1 seek=344 conv=notrunc 2>/dev/null
echo "The crier calls out: $name now hails from $answer!"
