"""Writes a Llama model with random weights, large enough to time a server's token speed, with
the tokenizer of the tiny model the portable folder ships. Its answers are noise; its speed is
what any model of that shape and type gets.

    python3 make_model.py TINY_MODEL OUT.gguf

Needs the llama.cpp tree's gguf-py on PYTHONPATH and numpy. The weights are 16-bit floats;
llama-quantize turns them into the types the benchmark times.
"""

import sys

import numpy as np
import gguf

# About 323 M parameters: 20 blocks of width 1024 and the tiny model's 32,000-token vocabulary
# at both ends.
EMBEDDING = 1024
BLOCKS = 20
FEED_FORWARD = 2816
HEADS = 16
CONTEXT = 2048

# What the tokenizer is: copied as it is from the tiny model.
TOKENIZER_KEYS = (
    "tokenizer.ggml.model",
    "tokenizer.ggml.pre",
    "tokenizer.ggml.tokens",
    "tokenizer.ggml.scores",
    "tokenizer.ggml.token_type",
    "tokenizer.ggml.bos_token_id",
    "tokenizer.ggml.eos_token_id",
    "tokenizer.ggml.unknown_token_id",
    "tokenizer.ggml.add_bos_token",
    "tokenizer.ggml.add_eos_token",
    "tokenizer.chat_template",
)


def copy_field(writer, field):
    kind = field.types[0]
    if kind == gguf.GGUFValueType.ARRAY:
        item = field.types[1]
        if item == gguf.GGUFValueType.STRING:
            values = [bytes(field.parts[i]).decode("utf-8") for i in field.data]
        else:
            values = [field.parts[i].tolist()[0] for i in field.data]
        writer.add_array(field.name, values)
    elif kind == gguf.GGUFValueType.STRING:
        writer.add_string(field.name, bytes(field.parts[-1]).decode("utf-8"))
    else:
        writer.add_key_value(field.name, field.parts[-1].tolist()[0], kind)


def main():
    tiny_path, out_path = sys.argv[1], sys.argv[2]
    tiny = gguf.GGUFReader(tiny_path)
    vocabulary = len(tiny.fields["tokenizer.ggml.tokens"].data)

    writer = gguf.GGUFWriter(out_path, "llama")
    writer.add_name("bench-random-llama")
    writer.add_context_length(CONTEXT)
    writer.add_embedding_length(EMBEDDING)
    writer.add_block_count(BLOCKS)
    writer.add_feed_forward_length(FEED_FORWARD)
    writer.add_head_count(HEADS)
    writer.add_head_count_kv(HEADS)
    writer.add_layer_norm_rms_eps(1e-5)
    writer.add_rope_dimension_count(EMBEDDING // HEADS)
    writer.add_rope_freq_base(10000.0)
    writer.add_vocab_size(vocabulary)
    writer.add_file_type(gguf.LlamaFileType.MOSTLY_F16)
    for key in TOKENIZER_KEYS:
        if key in tiny.fields:
            copy_field(writer, tiny.fields[key])

    # A fixed seed: the same file on every machine, so that runs compare.
    rng = np.random.default_rng(20261218)

    def weights(rows, columns):
        return (rng.standard_normal((rows, columns), dtype=np.float32) * 0.02).astype(np.float16)

    writer.add_tensor("token_embd.weight", weights(vocabulary, EMBEDDING))
    for block in range(BLOCKS):
        prefix = f"blk.{block}."
        writer.add_tensor(prefix + "attn_norm.weight", np.ones(EMBEDDING, dtype=np.float32))
        for name in ("attn_q", "attn_k", "attn_v", "attn_output"):
            writer.add_tensor(prefix + name + ".weight", weights(EMBEDDING, EMBEDDING))
        writer.add_tensor(prefix + "ffn_norm.weight", np.ones(EMBEDDING, dtype=np.float32))
        writer.add_tensor(prefix + "ffn_gate.weight", weights(FEED_FORWARD, EMBEDDING))
        writer.add_tensor(prefix + "ffn_up.weight", weights(FEED_FORWARD, EMBEDDING))
        writer.add_tensor(prefix + "ffn_down.weight", weights(EMBEDDING, FEED_FORWARD))
    writer.add_tensor("output_norm.weight", np.ones(EMBEDDING, dtype=np.float32))
    writer.add_tensor("output.weight", weights(vocabulary, EMBEDDING))

    writer.write_header_to_file()
    writer.write_kv_data_to_file()
    writer.write_tensors_to_file()
    writer.close()


if __name__ == "__main__":
    main()
