#!/bin/sh
# The peer of the cold open: a git repository whose loose objects are the
# transaction files of a vault. Every file becomes a blob (the same bytes,
# so the same sizes before git's compression), one tree names them all and
# one commit on a branch holds the tree, so that `git fsck --full --strict`
# checks as many objects as the vault has transactions, plus two, and finds
# nothing dangling. Nothing is packed (automatic gc is off).
#
# Usage: git_loose_repo.sh VAULT REPOSITORY
# REPOSITORY is replaced; a file .git/bench-complete marks a finished one.
# Writing 100,000 objects takes minutes: build it before a timed run.
set -eu

vault=$1
repository=$2

rm -rf "$repository"
mkdir -p "$repository"
git -C "$repository" init -q
git -C "$repository" config gc.auto 0
work="$repository/.git/bench-work"
mkdir "$work"

find "$vault/revisions/loose" -type f | sort > "$work/paths"
git -C "$repository" hash-object -w --no-filters --stdin-paths < "$work/paths" > "$work/blobs"
awk '{ printf "100644 blob %s\t%07d.json\n", $1, NR }' "$work/blobs" > "$work/entries"
tree=$(git -C "$repository" mktree < "$work/entries")
commit=$(GIT_AUTHOR_NAME=bench GIT_AUTHOR_EMAIL=bench@localhost \
         GIT_COMMITTER_NAME=bench GIT_COMMITTER_EMAIL=bench@localhost \
         git -C "$repository" commit-tree -m "vault transactions" "$tree")
git -C "$repository" update-ref refs/heads/main "$commit"
git -C "$repository" symbolic-ref HEAD refs/heads/main

rm -rf "$work"
touch "$repository/.git/bench-complete"
