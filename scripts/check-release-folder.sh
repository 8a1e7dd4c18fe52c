#!/usr/bin/env bash
# Runs the README's "Releasing an update" as a publisher would, on a release
# folder as publishers have them: a copy of the sample release whose names are
# in other letter case and whose times carry fractions of a second, with the
# sources, the release and the signing files in folders whose names hold a
# space and a non-ASCII letter. Signs with a throwaway certificate made here
# (its password file has a second line), and then checks that:
#   - the build, `ctest --preset release`, `pcktool inspect --against` and
#     `sha256sum -c` all pass, as the README promises;
#   - a signing that fails after the release changed leaves no signed copy,
#     and SHA256SUMS still checks;
#   - given ready records and a release folder both, the build makes its
#     store from the records and says so (release_input=records);
#   - a build given a SOURCE_DATE_EPOCH (-DSOURCE_DATE_EPOCH=, as the
#     environment's is kept from the first configuration) is reproducible.
# No time-stamp server is named (the README's are examples), and the
# throwaway certificate is trusted through QUARENDALE_SIGN_VERIFY_CA.
#
#   scripts/check-release-folder.sh [FIRST-BUILD-DIR]   (default build/release, for its sample release)
set -euo pipefail
cd "$(dirname "$0")/.."
first=$(realpath "${1:-build/release}")
sample=$(scripts/build-output.sh "$first" sample_release)
[ -d "$sample" ] || { echo "$0: $sample not found (run cmake --workflow --preset release first)" >&2; exit 1; }

root=$(mktemp -d "/tmp/quarendale release ü.XXXXXX")
trap 'rm -rf "$root"' EXIT
sources="$root/source tree ü"
release="$root/Release Földer 1.01"
secure="$root/secure ü"
mkdir -p "$sources" "$release" "$secure"
tar -c --exclude=./build --exclude=./.git . | tar -x -C "$sources"

# Every other name upper case, the rest lower case; each time one day later
# with a fraction of a second.
i=0
for path in "$sample"/*; do
  name=$(basename "$path")
  if [ $((i % 2)) = 0 ]; then target=${name^^}; else target=${name,,}; fi
  cp "$path" "$release/$target"
  seconds=$(($(stat -c %Y "$path") + 86400))
  touch -d "@$seconds.$((100000000 + i * 9876543 % 899999999))" "$release/$target"
  i=$((i + 1))
done

openssl req -x509 -newkey rsa:2048 -nodes -keyout "$secure/key.pem" -out "$secure/cert.pem" -days 30 \
  -subj "/CN=quarendale throwaway release signer" -addext extendedKeyUsage=codeSigning 2>/dev/null
head -c 24 /dev/urandom | base64 > "$secure/publisher.p12.password"
openssl pkcs12 -export -in "$secure/cert.pem" -inkey "$secure/key.pem" -out "$secure/publisher.p12" \
  -passout "file:$secure/publisher.p12.password"
echo "kept with the release keys; the password is the first line" >> "$secure/publisher.p12.password"

fail() { echo "$0: $*" >&2; exit 1; }
step() { echo "--- $*"; }

cd "$sources"
configure() {
  cmake --preset release "$@" -DQUARENDALE_RELEASE_DIR="$release" \
    -DQUARENDALE_SIGN_PKCS12="$secure/publisher.p12" -DQUARENDALE_SIGN_PASSWORD_FILE="$secure/publisher.p12.password" \
    -DQUARENDALE_SIGN_URL=https://publisher.example/quarendale -DQUARENDALE_SIGN_VERIFY_CA="$secure/cert.pem" >/dev/null
}
step "README: configure, build, ctest --preset release, inspect --against, sha256sum -c (in $sources)"
configure
cmake --build --preset release >/dev/null
ctest --preset release >"$root/ctest.log" 2>&1 || { tail -40 "$root/ctest.log" >&2; fail "ctest --preset release failed"; }
grep "tests passed" "$root/ctest.log"
build/release/host/bin/pcktool inspect build/release/dist/quarendale-update-signed.exe --against "$release" | tail -1
(cd build/release/dist && sha256sum -c SHA256SUMS)

step "a signing that fails after the release changed"
executable=$(find "$release" -maxdepth 1 -iname "$(build/release/host/bin/pcktool plan | awk 'NR == 1 { print $4 }')")
touch -d @1285700000 "$executable"
cp "$secure/publisher.p12.password" "$secure/right"
echo "not the password" > "$secure/publisher.p12.password"
if cmake --build --preset release >/dev/null 2>&1; then fail "the build signed with a wrong password"; fi
[ ! -e build/release/dist/quarendale-update-signed.exe ] || fail "an old signed copy is left in dist/"
(cd build/release/dist && sha256sum -c SHA256SUMS)
mv "$secure/right" "$secure/publisher.p12.password"

step "ready records and a release folder both given: the store is made from the records"
records=$(scripts/build-output.sh "$first" store_records)
mkdir "$root/not a release"
echo "not a release file" >"$root/not a release/stray.txt"
both="$root/records and release"
cmake --preset release -B "$both" -DQUARENDALE_PAYLOAD_DIR="$records" -DQUARENDALE_RELEASE_DIR="$root/not a release" \
  -DQUARENDALE_HOST_TOOLS_DIR="$(scripts/build-output.sh "$first" host_tools)" >/dev/null
for output in release_input=records "release_input_folder=$records" release_folder=; do
  [ "$(scripts/build-output.sh "$both" "${output%%=*}")" = "${output#*=}" ] ||
    fail "given ready records and a release folder, build-outputs says ${output%%=*}=$(scripts/build-output.sh "$both" "${output%%=*}"), not ${output#*=}"
done
cmake --build "$both" --target quarendale_store_records -j 4 >"$root/both.log" 2>&1 ||
  { tail -5 "$root/both.log" >&2; fail "given ready records and a release folder, the store does not build"; }
diff -r "$records" "$(scripts/build-output.sh "$both" store_records)" >/dev/null ||
  fail "given ready records and a release folder, the store's records are not the ones given"
echo "release_input=records, and the store holds the records given"

step "configured with -DSOURCE_DATE_EPOCH, built again elsewhere"
configure -DSOURCE_DATE_EPOCH="$(date +%s)"
cmake --build --preset release >/dev/null
scripts/check-reproducible.sh build/release | grep -E "^(published|reproduced|names)"
echo "release folder checks: all pass"
