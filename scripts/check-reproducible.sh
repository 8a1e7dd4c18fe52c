#!/usr/bin/env bash
# Builds the shipped program a second time, from a copy of the sources in
# another folder and later, and checks that it equals the first build's byte
# for byte. Reuses the first build's tools for the build machine; packs the
# store anew from its release.
# The second build also signs, with a throwaway certificate made here, so
# that the build's signing step and SHA256SUMS are checked as a publisher
# would use them. It is given the SOURCE_DATE_EPOCH the first build was
# configured with (or none), and builds under another umask, locale and time
# zone, with another number of jobs.
#
#   scripts/check-reproducible.sh [FIRST-BUILD-DIR]   (default build/release)
set -euo pipefail
cd "$(dirname "$0")/.."
first=$(realpath "${1:-build/release}")
shipped=$first/dist/quarendale-update.exe
[ -f "$shipped" ] || { echo "$0: $shipped not found (run cmake --workflow --preset release first)" >&2; exit 1; }

release=$(sed -n 's/^QUARENDALE_RELEASE_DIR:PATH=//p' "$first/CMakeCache.txt")
epoch=$(sed -n 's/^QUARENDALE_SOURCE_DATE_EPOCH:INTERNAL=//p' "$first/CMakeCache.txt")
[ -n "$release" ] || release=$first/sample-release
second=$(mktemp -d /tmp/quarendale-second-build.XXXXXX)
trap 'rm -rf "$second"' EXIT

signer=$second/signer
mkdir -p "$signer"
openssl req -x509 -newkey rsa:2048 -nodes -keyout "$signer/key.pem" -out "$signer/cert.pem" -days 30 \
  -subj "/CN=quarendale throwaway test signer" -addext extendedKeyUsage=codeSigning 2>/dev/null
head -c 24 /dev/urandom | base64 > "$signer/password"
openssl pkcs12 -export -in "$signer/cert.pem" -inkey "$signer/key.pem" -out "$signer/signer.p12" \
  -passout "file:$signer/password"

# The sources as they stand, build folders and history left out.
mkdir -p "$second/sources"
tar -c --exclude=./build --exclude=./.git . | tar -x -C "$second/sources"

locale=C.UTF-8
[ "${LC_ALL:-${LANG:-}}" != C.UTF-8 ] || locale=ja_JP.UTF-8
(
  if [ -n "$epoch" ]; then export SOURCE_DATE_EPOCH=$epoch; else unset SOURCE_DATE_EPOCH; fi
  umask 0077
  export LC_ALL=$locale TZ=NZST-12NZDT
  cmake -S "$second/sources" -B "$second/elsewhere" --preset release -DQUARENDALE_HOST_TOOLS_DIR="$first/host/bin" \
    -DQUARENDALE_RELEASE_DIR="$release" -DQUARENDALE_SIGN_PKCS12="$signer/signer.p12" \
    -DQUARENDALE_SIGN_PASSWORD_FILE="$signer/password" -DQUARENDALE_SIGN_VERIFY_CA="$signer/cert.pem" >/dev/null
  cmake --build "$second/elsewhere" --target quarendale_dist -j3 >/dev/null
)

(cd "$second/elsewhere/dist" && sha256sum --quiet -c SHA256SUMS) || { echo "$0: SHA256SUMS does not check" >&2; exit 1; }
signed=$second/elsewhere/dist/quarendale-update-signed.exe
osslsigncode verify -in "$signed" -CAfile "$signer/cert.pem" >/dev/null ||
  { echo "$0: $signed does not verify" >&2; exit 1; }
echo "signed: $(stat -c %s "$signed") bytes, verifies; SHA256SUMS lists $(wc -l < "$second/elsewhere/dist/SHA256SUMS") files"

again=$second/elsewhere/dist/quarendale-update.exe
if cmp "$shipped" "$again"; then
  echo "reproducible: $(sha256sum < "$shipped" | cut -d' ' -f1)  quarendale-update.exe, built in $first and, from a copy of the sources, in $second/elsewhere (SOURCE_DATE_EPOCH ${epoch:-unset}, umask 0077, $locale, TZ NZST-12NZDT, 3 jobs)"
else
  echo "$0: the second build differs from the first: $shipped, $again" >&2
  cmp -l "$shipped" "$again" | head -20 >&2
  exit 1
fi
