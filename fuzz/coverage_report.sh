#!/usr/bin/env bash
# coverage_report.sh COVERAGE_BUILD FUZZ_BUILD
#
# Line and region coverage of the code under test reached by the inputs that
# fuzzing kept: runs each target of COVERAGE_BUILD (configured with
# -DQUARENDALE_FUZZ_COVERAGE=ON) once over the seeds and the kept inputs of
# FUZZ_BUILD, and prints llvm-cov's report per target.
set -euo pipefail
coverage=$(cd "$1" && pwd) fuzz=$(cd "$2" && pwd)
source=$(cd "$(dirname "$0")/.." && pwd)
profdata=$(command -v llvm-profdata || command -v llvm-profdata-14)
cov=$(command -v llvm-cov || command -v llvm-cov-14)
mkdir -p "$coverage/coverage"

report() {
  local target=$1 seeds=$2
  shift 2
  local raw=$coverage/coverage/$target.profraw data=$coverage/coverage/$target.profdata
  rm -f "$raw"
  LLVM_PROFILE_FILE=$raw "$coverage/bin/$target" -runs=0 "$fuzz/fuzz/work/$seeds" "$fuzz/fuzz/corpus/$seeds" \
    >"$coverage/coverage/$target.log" 2>&1
  "$profdata" merge -o "$data" "$raw"
  echo "== $target"
  "$cov" report "$coverage/bin/$target" -instr-profile="$data" "${@/#/$source/}" | sed 's/^ *//'
}

report decoder_fuzzer decoder src/payload/payload_decoder.cpp
report pack_fuzzer pack tools/packer/*.cpp
report record_fuzzer record tools/record/payload_record.cpp tools/record/store_check.cpp
report inspect_fuzzer inspect tools/pe/*.cpp tools/pcktool/inspect.cpp
