#!/usr/bin/env bash
# The sysop's console, kvconsole, for the board in BOARD:  scripts/sysop.sh BOARD
# Run by root on a board of another user's, kvconsole starts again as that
# user on a terminal of the owner's that root's process relays: root's
# terminal stays root's.
here=$(dirname "$(realpath "$0")") && . "$here/board-common.sh" && exec "$(default_bin)/kvconsole" "$@"
