#!/usr/bin/env bash
# Puts the real-video corpus of scripts/quality.sh (scripts/corpus/manifest.tsv)
# into the cache, each clip cut to its first seconds.
#
#   bash scripts/corpus.sh [MIRRORS]
#
# MIRRORS: a folder holding copies of the manifest's repositories, each as
# OWNER+NAME/repo, OWNER+NAME or OWNER/NAME (a bare git directory or a
# checkout). A clip is taken from the commit the manifest names, else from the
# copy's newest commit; a file of ../shared/media with the same sha256 serves
# as well. Every file is checked against the manifest's sha256 before use.
#
# Environment:
#   QUALITY_CORPUS_DIR  the cache (default build-quality/corpus)
#   QUALITY_MEDIA_DIR   clips already on this machine (default ../shared/media)
#
# Each clip is cut to the manifest's seconds and stored losslessly (H.264,
# QP 0, the source's pixel format, every frame kept) as NAME.mkv, so the cut
# adds no loss of its own. Clips already in the cache are left as they are.
# The clips are not part of this project; the manifest names each one's
# licence.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
manifest="$root/scripts/corpus/manifest.tsv"
cache="${QUALITY_CORPUS_DIR:-$root/build-quality/corpus}"
media="${QUALITY_MEDIA_DIR:-$root/../shared/media}"
mirrors="${1:-}"

mkdir -p "$cache"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# Finds a copy of OWNER/NAME under the mirrors folder; prints its git directory.
git_dir_of() {
  local repo="$1" owner="${1%%/*}" name="${1#*/}" candidate
  [ -n "$mirrors" ] || return 1
  for candidate in "$mirrors/$owner+$name/repo" "$mirrors/$owner+$name" "$mirrors/$owner/$name"; do
    [ -d "$candidate" ] || continue
    if [ -d "$candidate/.git" ]; then
      echo "$candidate/.git"
      return 0
    fi
    if git --git-dir="$candidate" rev-parse --git-dir > /dev/null 2>&1; then
      echo "$candidate"
      return 0
    fi
  done
  return 1
}

# Writes the clip's source file to $2 if some copy of it is here.
find_source() {
  local repo="$1" commit="$2" path="$3" sha="$4" out="$5" file dir
  if [ -d "$media" ]; then
    for file in "$media"/*; do
      [ -f "$file" ] || continue
      if [ "$(sha256sum < "$file" | cut -d' ' -f1)" = "$sha" ]; then
        cp "$file" "$out"
        return 0
      fi
    done
  fi
  dir="$(git_dir_of "$repo")" || return 1
  git --git-dir="$dir" show "$commit:$path" > "$out" 2> /dev/null ||
    git --git-dir="$dir" show "HEAD:$path" > "$out" 2> /dev/null || return 1
  [ "$(sha256sum < "$out" | cut -d' ' -f1)" = "$sha" ] || {
    echo "corpus.sh: $repo:$path does not match the manifest's sha256" >&2
    return 1
  }
}

missing=0
while IFS=$'\t' read -r name repo commit path bytes sha licence start seconds kind; do
  case "$name" in ''|'#'*) continue ;; esac
  out="$cache/$name.mkv"
  if [ -s "$out" ]; then
    echo "have $name"
    continue
  fi
  source_file="$work/source"
  if ! find_source "$repo" "$commit" "$path" "$sha" "$source_file"; then
    echo "missing $name: $path from $repo @ $commit ($bytes bytes, $licence)" >&2
    missing=$((missing + 1))
    continue
  fi
  ffmpeg -hide_banner -nostdin -y -loglevel error -i "$source_file" -ss "$start" -t "$seconds" \
         -map 0:v:0 -an -sn -dn -fps_mode passthrough -c:v libx264 -preset veryfast -qp 0 \
         "$out.part.mkv"
  mv "$out.part.mkv" "$out"
  echo "made $name ($kind)"
done < "$manifest"

if [ "$missing" -gt 0 ]; then
  echo "corpus.sh: $missing clip(s) missing; give a folder with copies of their repositories" \
       "(see scripts/corpus/manifest.tsv)" >&2
  exit 1
fi
