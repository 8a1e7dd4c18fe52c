#!/usr/bin/env bash
# make_corpus.sh SAMPLE_RELEASE_GEN PCKTOOL UPDATER_SEED OUTDIR
#
# Seeds for the fuzz targets, made from slices of the sample release: each
# slice packed by pcktool into a record (record target), into a bare stream
# behind a capacity prefix (decoder target), and the slice itself (pack
# target); and a small updater made from the release by UPDATER_SEED, as
# built and signed (inspect target). The same seeds on every build, but for
# the signature, whose throwaway key is made anew each time.
set -euo pipefail
gen=$1 pcktool=$2 updater_seed=$3 out=$4

rm -rf "$out"
mkdir -p "$out/release" "$out/slices" "$out/decoder" "$out/pack" "$out/record" "$out/inspect"
"$gen" "$out/release" >/dev/null

# name, row of the plan (pcktool plan), offset, length
slices=(
  "exe-head 1 0 4096"
  "exe-middle 1 300000 8192"
  "mes-first 2 0 4096"
  "mes-short 83 0 2048"
  "mes-long 89 1024 6144"
  "crx-large 91 500000 4096"
  "crx-middle 92 0 1024"
  "crx-last 93 0 4096"
)
plan=$("$pcktool" plan)

# The decoder target's prefix: byte 0 a shift of 0, bytes 1-2 the capacity.
capacity_prefix() {
  printf "\\x00\\x$(printf %02x $(($1 & 255)))\\x$(printf %02x $(($1 >> 8 & 255)))"
}

stamp=1283326632
for entry in "${slices[@]}"; do
  read -r name row offset length <<<"$entry"
  file=$(awk -v row="$row" '$1 == row { print $4 }' <<<"$plan")
  slice="$out/slices/$name"
  dd if="$out/release/$file" of="$slice" bs=4096 iflag=skip_bytes,count_bytes skip="$offset" count="$length" \
    status=none
  size=$(wc -c <"$slice")
  [ "$size" -gt 0 ] || continue
  cp "$slice" "$out/pack/$name"
  "$pcktool" pack "$slice" -o "$out/record/$name.PCK" --stamp "$stamp"
  "$pcktool" pack "$slice" -o "$out/record/$name-fast.PCK" --stamp "$stamp" --fast
  for mode in optimal fast; do
    raw="$out/slices/$name.$mode.raw"
    if [ $mode = fast ]; then "$pcktool" pack "$slice" -o "$raw" --raw --fast; else "$pcktool" pack "$slice" -o "$raw" --raw; fi
    # Room for all of it, and room for half, which ends the decode early.
    { capacity_prefix "$size"; cat "$raw"; } >"$out/decoder/$name.$mode.whole"
    { capacity_prefix $((size / 2)); cat "$raw"; } >"$out/decoder/$name.$mode.half"
  done
  # The program's own form: the top three bits of byte 0 set.
  { printf '\xe0\x00\x00'; cat "$out/slices/$name.optimal.raw"; } >"$out/decoder/$name.program"
done

# A stream that would unpack to more than the program's 4,000,000 bytes (one
# literal, then 63 long copies of 65,537 bytes at offset 1), behind a small
# capacity: a full output that is cheap to reach. (Reaching the program's own
# limit costs 4 MB of output per run, which would slow every run down.)
over_limit() {
  local copy='\x7f\xff\xff\x01\x00'
  printf '\x01A'
  for _ in 1 2 3 4 5 6 7; do printf "$copy"; done
  for _ in 1 2 3 4 5 6 7; do
    printf '\x00'
    for _ in 1 2 3 4 5 6 7 8; do printf "$copy"; done
  done
}
{ capacity_prefix 65535; over_limit; } >"$out/decoder/over-limit.capacity"

# The updater as built, one with the first 8 records only, and the first
# signed with a certificate made here for it and deleted with its key at once
# (nothing of it is kept but the signature).
"$updater_seed" "$out/release" "$out/inspect/updater.exe"
"$updater_seed" "$out/release" "$out/inspect/updater-8-records.exe" 8
if command -v openssl >/dev/null && command -v osslsigncode >/dev/null; then
  signer=$out/signer
  mkdir -p "$signer"
  trap 'rm -rf "$signer"' EXIT
  openssl req -x509 -newkey rsa:2048 -nodes -keyout "$signer/key.pem" -out "$signer/cert.pem" -days 30 \
    -subj "/CN=quarendale throwaway fuzz seed signer" -addext extendedKeyUsage=codeSigning \
    -addext keyUsage=digitalSignature 2>/dev/null
  osslsigncode sign -certs "$signer/cert.pem" -key "$signer/key.pem" -n "quarendale 1.01 update" \
    -time "$stamp" -in "$out/inspect/updater.exe" -out "$out/inspect/updater-signed.exe" >/dev/null
  rm -rf "$signer"
else
  echo "make_corpus.sh: no openssl or osslsigncode, so no signed updater among the seeds" \
    "(scripts/install-deps.sh installs them)" >&2
fi
