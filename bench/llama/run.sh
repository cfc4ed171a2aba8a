#!/usr/bin/env bash
# Token speed of the shipped llama-server beside a native build of the same source (make bench):
# builds that reference once (cached), writes the timing models once (cached: a 323 M-parameter
# Llama with random weights and the tiny model's tokenizer, as Q8_0 and Q4_0), then times both
# servers in interleaved rounds (bench/llama/token_speed.mjs).
#   bench/llama/run.sh [SHIPPED_DIR]        default dist/llama
set -euo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
shipped=${1:-$here/dist/llama}
cache_root=${ZELVORO_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/zelvoro}
[ -x "$shipped/llama-server" ] || { echo "no llama-server in $shipped (make dist builds it)" >&2; exit 1; }

reference=$(bash "$here/bench/llama/build-llama.sh")

python=""
for candidate in python3 /usr/bin/python3; do
  if "$candidate" -c 'import numpy' 2>/dev/null; then python=$candidate; break; fi
done
[ -n "$python" ] || { echo "the benchmark model needs numpy (apt-get install python3-numpy)" >&2; exit 1; }

tiny="$here/dist-template/models/tiny-random-llama.gguf"
models_key=$( (cat "$here/bench/llama/make_model.py" "$tiny"; basename "$reference") | sha256sum | cut -c1-16)
models="$cache_root/llama-bench/models-$models_key"
if [ ! -f "$models/ready" ]; then
  rm -rf "$models"
  mkdir -p "$models"
  echo "[llama-bench] writing the timing model into $models" >&2
  PYTHONPATH="$reference/gguf-py" "$python" "$here/bench/llama/make_model.py" "$tiny" "$models/f16.gguf"
  for type in Q8_0 Q4_0; do
    "$reference/bin/llama-quantize" "$models/f16.gguf" "$models/$type.gguf" "$type" "$(nproc)" \
      >"$models/quantize-$type.log" 2>&1 || { tail -n 20 "$models/quantize-$type.log" >&2; exit 1; }
  done
  rm "$models/f16.gguf"
  touch "$models/ready"
fi

node "$here/bench/llama/token_speed.mjs" --server "shipped=$shipped" --server "native=$reference/bin" \
  --model "Q8_0=$models/Q8_0.gguf" --model "Q4_0=$models/Q4_0.gguf" "${@:2}"
