#!/usr/bin/env bash
# register-plugins.sh [PROGRAM-FOLDER]
#
# Hands each viewer plug-in of the program folder its file types in the rules
# of the user running it, as the plug-in's installer does: one regulor call per
# plug-in. regulor adds a set only when none for that viewer type is there, so
# running this again adds nothing and leaves the user's own changes alone.
# Without an argument the program folder is the folder this script lies in
# (an installed copy lies beside zv2).
set -euo pipefail
# A CDPATH from the environment makes cd print the folder it found, which
# would become part of the paths taken from $(cd ... && pwd).
unset CDPATH

folder=${1:-$(dirname "$(readlink -f "$0")")}
folder=$(cd "$folder" && pwd)/
regulor="${folder}regulor"
if [ ! -x "$regulor" ]; then
  echo "register-plugins: no regulor in $folder" >&2
  exit 1
fi

# plug-in file, viewer type, rules set name, file types: the values each
# plug-in gives for its own rules set.
plugins=(
  "Lumetta.zvp|Lumetta|Image Files|*.jfif;*.jpg;*.jpe;*.jpeg;*.bmp;*.rle;*.dib;*.png;*.ico;*.tif;*.tiff;*.fax;*.bw;*.rgb;*.rgba;*.sgi;*.cel;*.pic;*.tga;*.vst;*.icb;*.vda;*.win;*.pcx;*.pcc;*.scr;*.pcd;*.ppm;*.pgm;*.pbm;*.cut;*.pal;*.rla;*.rpf;*.psd;*.pdd;*.psp;*.wmf;*.emf"
  "Cellara.zvp|Cellara|Delimited Text Files|*.csv"
  "Nibblet.zvp|Nibblet|Binary Files|*.bin"
)

status=0
for p in "${plugins[@]}"; do
  IFS='|' read -r file viewer name types <<<"$p"
  # Only plug-ins that are there: a set for a missing viewer would show its
  # files in no viewer at all.
  [ -f "${folder}${file}" ] || continue
  # regulor ends with 0 and says why on standard error when it fails; any
  # other end (a crash, a kill) is a failure too, though it says nothing.
  code=0
  err=$("$regulor" "$folder" "$viewer" "$name" "$types" 2>&1 >/dev/null) || code=$?
  if [ $code -ne 0 ] && [ -z "$err" ]; then
    err="register-plugins: regulor ended with code $code while registering $file"
  fi
  if [ -n "$err" ]; then
    echo "$err" >&2
    status=1
  fi
done
exit $status
